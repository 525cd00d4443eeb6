#include "codec/JpegStripEncoder.h"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/MallocPtr.h"
#include "codec/LibjpegCompress.h"

// libjpeg's interface to its entropy coder, as its internal header jpegint.h
// declares it (that header is not installed; jpeglib.h only names the
// struct). The strip encoder puts its own Huffman coder in libjpeg's
// place to get each MCU's quantised coefficients. The layout has been the
// same since libjpeg 6b and is part of the libjpeg 6.2 ABI that
// libjpeg-turbo keeps; the byte-for-byte tests against cjpeg would show a
// change at once.
struct jpeg_entropy_encoder {
  void (*start_pass)(j_compress_ptr cinfo, boolean gather_statistics);
  boolean (*encode_mcu)(j_compress_ptr cinfo, JBLOCKROW* MCU_data);
  void (*finish_pass)(j_compress_ptr cinfo);
};

namespace tolvane::jpeg_internal {

namespace {

// Columns of one MCU with 2x2 subsampling.
constexpr int kMcuColumns = 16;
// Four luma blocks, one Cb and one Cr block in each MCU.
constexpr int kBlocksPerMcu = 6;
// Huffman codes are at most 16 bits. A block is one DC code with at most 11
// value bits and at most 63 AC codes (runs of 16 zeros included) with at
// most 10 value bits each, or fewer codes followed by an end-of-block code.
constexpr size_t kMaxBlockBytes = (16 + 11 + 64 * (16 + 10) + 7) / 8;

// ---------------------------------------------------------------------------
// Bits and Huffman codes.

// Zig-zag position to row-major position within an 8 x 8 block.
constexpr unsigned char kNaturalOrder[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A Huffman table as the coder uses it: each symbol's code and its length.
struct HuffmanCodes {
  std::uint32_t code[256];
  std::uint8_t size[256];
};

// The canonical codes of a table in its JPEG form (counts per length, then
// the symbols), assigned the way the JPEG standard (and libjpeg) does.
void DeriveCodes(const JHUFF_TBL& table, HuffmanCodes* codes) {
  *codes = {};
  std::uint32_t code = 0;
  int symbol = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < table.bits[length]; ++i, ++symbol) {
      codes->code[table.huffval[symbol]] = code++;
      codes->size[table.huffval[symbol]] = static_cast<std::uint8_t>(length);
    }
    code <<= 1;
  }
}

// Appends bits, most significant first, to a buffer that is large enough
// (with 8 bytes to spare at the end), without byte stuffing: strips are
// joined and stuffed afterwards. No branch depends on the data: every Put
// stores eight bytes and moves on by the whole bytes it completed, which
// keeps a block's codes flowing without mispredicted jumps.
struct BitWriter {
  unsigned char* next = nullptr;
  std::uint64_t pending = 0;  // the bits of the byte not yet complete, from bit 63 down
  int count = 0;              // how many; below 8 between calls

  // 1 <= `size` <= 32, and `bits` has no bits above `size`.
  void Put(std::uint32_t bits, int size) {
    pending |= static_cast<std::uint64_t>(bits) << (64 - count - size);
    count += size;
    std::uint64_t big_endian = pending;
    if constexpr (std::endian::native == std::endian::little) {
      big_endian = __builtin_bswap64(pending);
    }
    std::memcpy(next, &big_endian, sizeof big_endian);
    const int whole = count >> 3;
    next += whole;
    pending <<= whole * 8;
    count &= 7;
  }
  // Stores the incomplete byte, filled up with zeros.
  void Flush() {
    if (count > 0) *next++ = static_cast<unsigned char>(pending >> 56);
    count = 0;
    pending = 0;
  }
};

// The value bits of a coefficient or DC difference `v`: its magnitude
// category, and the low bits of v (of v - 1 when negative), as in JPEG.
struct Magnitude {
  int category;
  std::uint32_t bits;
};
inline Magnitude MagnitudeOf(int v) {
  const auto absolute = static_cast<unsigned>(v < 0 ? -v : v);
  const int category = std::bit_width(absolute);
  const auto bits = static_cast<std::uint32_t>(v < 0 ? v - 1 : v) & ((1u << category) - 1);
  return {category, bits};
}

// The block's coefficients in zig-zag order, and a mask with bit k set
// where coefficient k of them is not zero (bit 0, the DC, left clear).
std::uint64_t ZigzagWithMask(const JCOEF* block, JCOEF* zigzag) {
  for (int k = 0; k < 64; ++k) zigzag[k] = block[kNaturalOrder[k]];
#if defined(__SSE2__)
  std::uint64_t zeros = 0;
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 4; ++i) {
    const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(zigzag + 16 * i));
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(zigzag + 16 * i + 8));
    const __m128i is_zero =
        _mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
    zeros |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(is_zero)))
             << (16 * i);
  }
  return ~zeros & ~std::uint64_t{1};
#else
  std::uint64_t nonzero = 0;
  for (int k = 1; k < 64; ++k) nonzero |= static_cast<std::uint64_t>(zigzag[k] != 0) << k;
  return nonzero;
#endif
}

// One block in baseline Huffman coding, exactly as libjpeg codes it. With
// 8-bit samples the DC difference needs at most 11 bits and an AC
// coefficient at most 10, so every category has a code in the standard
// tables.
void EncodeBlock(BitWriter* writer, const JCOEF* block, int last_dc, const HuffmanCodes& dc,
                 const HuffmanCodes& ac) {
  // A local copy stays in registers: the bytes it stores cannot alias it.
  BitWriter out = *writer;
  const Magnitude d = MagnitudeOf(block[0] - last_dc);
  out.Put((dc.code[d.category] << d.category) | d.bits, dc.size[d.category] + d.category);

  alignas(16) JCOEF zigzag[64];
  std::uint64_t nonzero = ZigzagWithMask(block, zigzag);
  int previous = 0;
  while (nonzero != 0) {
    const int k = std::countr_zero(nonzero);
    nonzero &= nonzero - 1;
    int run = k - previous - 1;
    for (; run > 15; run -= 16) out.Put(ac.code[0xF0], ac.size[0xF0]);
    const Magnitude m = MagnitudeOf(zigzag[k]);
    const int symbol = (run << 4) | m.category;
    out.Put((ac.code[symbol] << m.category) | m.bits, ac.size[symbol] + m.category);
    previous = k;
  }
  if (previous != 63) out.Put(ac.code[0], ac.size[0]);
  *writer = out;
}

// Whether any of the eight bytes of `word` is 0xFF.
inline bool HasByteFF(std::uint64_t word) {
  const std::uint64_t inverted = ~word;  // a zero byte where `word` has 0xFF
  return ((inverted - 0x0101010101010101u) & ~inverted & 0x8080808080808080u) != 0;
}

// Appends bits to a buffer with JPEG's byte stuffing (a zero byte after
// every 0xFF). The buffer must hold twice the bytes written, plus two.
struct StuffingWriter {
  unsigned char* next = nullptr;
  std::uint64_t pending = 0;  // the low `count` bits
  int count = 0;              // below 8 between calls

  // `size` <= 32.
  void Put(std::uint32_t bits, int size) {
    pending = (pending << size) | bits;
    count += size;
    while (count >= 8) {
      count -= 8;
      const auto byte = static_cast<unsigned char>(pending >> count);
      *next++ = byte;
      if (byte == 0xFF) *next++ = 0;
    }
  }
  // `size` bits from `bytes`, most significant first. Eight bytes at a
  // time: a 0xFF among them is rare, so they mostly go out as one word.
  void PutBits(const unsigned char* bytes, size_t size) {
    size_t i = 0;
    for (; i + 64 <= size; i += 64, bytes += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes, sizeof word);
      if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
      // The pending bits first, then the word's, less as many at its end,
      // which stay pending. (The double shift keeps the count below 64.)
      const std::uint64_t out = ((pending << 1) << (63 - count)) | (word >> count);
      pending = word & ((std::uint64_t{1} << count) - 1);
      if (HasByteFF(out)) {
        for (int shift = 56; shift >= 0; shift -= 8) {
          const auto byte = static_cast<unsigned char>(out >> shift);
          *next++ = byte;
          if (byte == 0xFF) *next++ = 0;
        }
      } else {
        std::uint64_t big_endian = out;
        if constexpr (std::endian::native == std::endian::little) {
          big_endian = __builtin_bswap64(out);
        }
        std::memcpy(next, &big_endian, sizeof big_endian);
        next += 8;
      }
    }
    for (; i + 8 <= size; i += 8) Put(*bytes++, 8);
    if (i < size) {
      const int rest = static_cast<int>(size - i);
      Put(*bytes >> (8 - rest), rest);
    }
  }
  // Ends the scan as libjpeg does: the last byte filled up with one bits.
  void PadWithOnes() {
    if (count > 0) Put((1u << (8 - count)) - 1, 8 - count);
  }
};

// ---------------------------------------------------------------------------
// Tall pictures on several threads.
//
// The picture is cut into horizontal strips on MCU-row boundaries, and each
// strip is compressed by a libjpeg compressor of its own on its own thread:
// colour conversion, downsampling, the float DCT and quantisation are
// libjpeg's, so the coefficients are exactly cjpeg's (whatever SIMD code the
// library picks on this machine). A strip that starts on an MCU row needs
// nothing from the rows above it: every block depends only on its own
// pixels, and the bottom edge is padded by the compressor of the last strip,
// which sees the same number of rows in its last MCU row as the whole
// picture has.
//
// Our own Huffman coder takes libjpeg's place and codes each strip into a
// bit buffer as the coefficients come. What a strip cannot know yet is the
// DC predictors its first MCU needs: the last DC values of the strip above.
// So it keeps its first MCU's blocks aside and codes the rest, predicting
// from that first MCU. Once all strips are done, the first MCUs are coded
// in order with the DC values each strip above ended with, which fixes
// every strip's length in bits and so where it starts in the scan; then the
// strips are shifted to their bit positions and byte-stuffed in parallel,
// each also taking the last few bits of the strip above into its first
// byte. The result is the single scan libjpeg would have written.

// libjpeg's destination for one strip's compressor: it only ever receives
// the headers (our coder writes no bytes through libjpeg). The first strip's
// compressor is told the whole picture's height, so its headers are the
// file's headers.
struct HeaderSink {
  jpeg_destination_mgr pub;  // first: libjpeg hands our callbacks a pointer to it
  unsigned char bytes[4096];

  size_t size() const { return sizeof bytes - pub.free_in_buffer; }
};

void StartHeaders(j_compress_ptr cinfo) {
  auto* sink = reinterpret_cast<HeaderSink*>(cinfo->dest);
  sink->pub.next_output_byte = sink->bytes;
  sink->pub.free_in_buffer = sizeof sink->bytes;
}

// The headers of a baseline file with standard tables take well under 1 KB.
boolean HeadersTooLong(j_compress_ptr cinfo) {
  ERREXIT(cinfo, JERR_BUFFER_SIZE);
  return FALSE;
}

void EndHeaders(j_compress_ptr) {}

void NoStartPass(j_compress_ptr, boolean) {}
void NoFinishPass(j_compress_ptr) {}

// One strip: its rows, the libjpeg state, and what the Huffman coder made of
// it. Lives outside the frame that calls setjmp (see RunStrip).
struct StripJob {
  // In.
  const PixelRows* pixels;
  int width;
  int quality;
  int first_row;
  int rows;
  int declared_height;  // what the compressor is told: the strip's rows, or the picture's

  // libjpeg.
  jpeg_compress_struct cinfo;
  ErrorTrap trap;
  HeaderSink headers;
  jpeg_entropy_encoder coder;

  // The Huffman coder.
  HuffmanCodes dc_codes[kBlocksPerMcu];  // per block of an MCU
  HuffmanCodes ac_codes[kBlocksPerMcu];
  int component[kBlocksPerMcu];  // which component each block of an MCU belongs to
  bool have_first_mcu;
  JBLOCK first_mcu[kBlocksPerMcu];
  int last_dc[MAX_COMPS_IN_SCAN];
  MallocPtr<unsigned char> body;  // every MCU after the first, coded
  BitWriter writer;
  size_t body_bits;

  // Set by the join.
  unsigned char head[kBlocksPerMcu * kMaxBlockBytes + 8];  // the first MCU, coded
  size_t head_bits;
  std::uint32_t carry;  // the last `carry_bits` bits of the strip above
  int carry_bits;
  MallocPtr<unsigned char> stuffed;  // this strip's part of the scan, byte-stuffed
  size_t stuffed_size;

  bool coded;  // libjpeg and the coder went through the whole strip
};

StripJob* JobOf(j_compress_ptr cinfo) { return static_cast<StripJob*>(cinfo->client_data); }

// libjpeg hands over each MCU's quantised coefficients here, in scan order.
boolean CodeMcu(j_compress_ptr cinfo, JBLOCKROW* mcu) {
  StripJob* job = JobOf(cinfo);
  if (!job->have_first_mcu) {
    for (int b = 0; b < kBlocksPerMcu; ++b) {
      std::memcpy(job->first_mcu[b], mcu[b][0], sizeof(JBLOCK));
      job->last_dc[job->component[b]] = mcu[b][0][0];
    }
    job->have_first_mcu = true;
    return TRUE;
  }
  BitWriter writer = job->writer;
  for (int b = 0; b < kBlocksPerMcu; ++b) {
    int& last_dc = job->last_dc[job->component[b]];
    EncodeBlock(&writer, mcu[b][0], last_dc, job->dc_codes[b], job->ac_codes[b]);
    last_dc = mcu[b][0][0];
  }
  job->writer = writer;
  return TRUE;
}

// Puts our coder in place of libjpeg's, with the tables and MCU layout that
// libjpeg chose. Called after jpeg_start_compress.
void InstallCoder(StripJob* job) {
  jpeg_compress_struct* cinfo = &job->cinfo;
  if (cinfo->blocks_in_MCU != kBlocksPerMcu || cinfo->comps_in_scan != 3 ||
      cinfo->max_v_samp_factor * DCTSIZE != kMcuRows ||
      cinfo->max_h_samp_factor * DCTSIZE != kMcuColumns) {
    ERREXIT(cinfo, JERR_NOTIMPL);
  }
  for (int b = 0; b < kBlocksPerMcu; ++b) {
    const int ci = cinfo->MCU_membership[b];
    const jpeg_component_info* comp = cinfo->cur_comp_info[ci];
    job->component[b] = ci;
    DeriveCodes(*cinfo->dc_huff_tbl_ptrs[comp->dc_tbl_no], &job->dc_codes[b]);
    DeriveCodes(*cinfo->ac_huff_tbl_ptrs[comp->ac_tbl_no], &job->ac_codes[b]);
  }
  job->coder.start_pass = NoStartPass;
  job->coder.encode_mcu = CodeMcu;
  job->coder.finish_pass = NoFinishPass;
  cinfo->entropy = &job->coder;
}

// Compresses one strip and codes it. Returns false when libjpeg reported an
// error (its text is in job->trap). No object with a destructor may live in
// this frame: the longjmp from the error trap would skip it.
bool RunStrip(StripJob* job) {
  jpeg_compress_struct* cinfo = &job->cinfo;
  InstallErrorTrap(cinfo, &job->trap);
  if (setjmp(job->trap.jump)) {
    jpeg_destroy_compress(cinfo);
    return false;
  }

  jpeg_create_compress(cinfo);
  job->headers.pub.init_destination = StartHeaders;
  job->headers.pub.empty_output_buffer = HeadersTooLong;
  job->headers.pub.term_destination = EndHeaders;
  cinfo->dest = &job->headers.pub;
  cinfo->client_data = job;
  Configure(cinfo, job->width, job->declared_height, job->quality);
  jpeg_start_compress(cinfo, TRUE);
  InstallCoder(job);
  WriteRows(cinfo, *job->pixels, job->first_row, job->rows);
  // The first strip's compressor has not seen all the rows it was told of;
  // libjpeg's finish would refuse that, and nothing of it is needed.
  jpeg_destroy_compress(cinfo);
  return true;
}

// Runs task(0) .. task(count - 1), each on a thread of its own; task(0) on
// the calling thread. Should a thread not start, its task runs here.
void RunInParallel(int count, const std::function<void(int)>& task) {
  std::vector<std::thread> threads;
  std::vector<int> here = {0};
  threads.reserve(count);
  for (int i = 1; i < count; ++i) {
    try {
      threads.emplace_back(task, i);
    } catch (const std::system_error&) {
      here.push_back(i);
    }
  }
  for (int i : here) task(i);
  for (std::thread& t : threads) t.join();
}

// Bit `index` of the strip's coded bits: its first MCU, then the rest.
unsigned StripBit(const StripJob& job, size_t index) {
  const unsigned char* bytes = job.head;
  if (index >= job.head_bits) {
    index -= job.head_bits;
    bytes = job.body.get();
  }
  return (bytes[index / 8] >> (7 - index % 8)) & 1u;
}

// Codes each strip's first MCU with the DC values the strip above ended
// with (zero for the first), and hands each strip the bits of the strip
// above that share its first byte.
void JoinStrips(StripJob* jobs, int count) {
  int predictor[MAX_COMPS_IN_SCAN] = {0, 0, 0, 0};
  size_t position = 0;  // in bits, from the start of the scan
  for (int s = 0; s < count; ++s) {
    StripJob& job = jobs[s];
    BitWriter writer;
    writer.next = job.head;
    for (int b = 0; b < kBlocksPerMcu; ++b) {
      int& last_dc = predictor[job.component[b]];
      EncodeBlock(&writer, job.first_mcu[b], last_dc, job.dc_codes[b], job.ac_codes[b]);
      last_dc = job.first_mcu[b][0];
    }
    job.head_bits = static_cast<size_t>(writer.next - job.head) * 8 + writer.count;
    writer.Flush();
    std::copy(std::begin(job.last_dc), std::end(job.last_dc), std::begin(predictor));

    job.carry_bits = static_cast<int>(position % 8);
    job.carry = 0;
    if (s > 0) {
      // A strip is always longer than 7 bits: its MCU has six blocks.
      const StripJob& above = jobs[s - 1];
      const size_t above_bits = above.head_bits + above.body_bits;
      for (size_t i = above_bits - job.carry_bits; i < above_bits; ++i) {
        job.carry = (job.carry << 1) | StripBit(above, i);
      }
    }
    position += job.head_bits + job.body_bits;
  }
}

// This strip's bytes of the scan: the carried bits and its own, stuffed.
// Bits that do not fill the last byte are the next strip's carry; the last
// strip pads them with ones instead.
bool StuffStrip(StripJob* job, bool last) {
  const size_t bits = job->carry_bits + job->head_bits + job->body_bits;
  job->stuffed.reset(static_cast<unsigned char*>(std::malloc((bits / 8 + 1) * 2 + 16)));
  if (!job->stuffed) return false;
  StuffingWriter writer;
  writer.next = job->stuffed.get();
  writer.pending = job->carry;
  writer.count = job->carry_bits;
  writer.PutBits(job->head, job->head_bits);
  writer.PutBits(job->body.get(), job->body_bits);
  if (last) writer.PadWithOnes();
  job->stuffed_size = static_cast<size_t>(writer.next - job->stuffed.get());
  job->body.reset();
  return true;
}

}  // namespace

Result<std::vector<unsigned char>> CompressInStrips(const PixelRows& rows, int width, int height,
                                                    int quality, int strips) {
  const int mcu_rows = (height + kMcuRows - 1) / kMcuRows;
  const size_t mcu_columns = (static_cast<size_t>(width) + kMcuColumns - 1) / kMcuColumns;
  auto jobs = std::make_unique<StripJob[]>(strips);
  for (int s = 0; s < strips; ++s) {
    StripJob& job = jobs[s];
    const int first = mcu_rows * s / strips * kMcuRows;
    const int end = std::min(height, mcu_rows * (s + 1) / strips * kMcuRows);
    job.pixels = &rows;
    job.width = width;
    job.quality = quality;
    job.first_row = first;
    job.rows = end - first;
    job.declared_height = s == 0 ? height : job.rows;
    // Room for the worst case of every MCU but the first; only the pages
    // written are ever backed by memory.
    const size_t mcus = mcu_columns * ((job.rows + kMcuRows - 1) / kMcuRows);
    job.body.reset(
        static_cast<unsigned char*>(std::malloc(mcus * kBlocksPerMcu * kMaxBlockBytes + 8)));
    if (!job.body) return OutOfMemory();
    job.writer.next = job.body.get();
  }

  RunInParallel(strips, [&jobs](int s) {
    StripJob& job = jobs[s];
    job.coded = RunStrip(&job);
    if (!job.coded) return;
    job.body_bits = static_cast<size_t>(job.writer.next - job.body.get()) * 8 + job.writer.count;
    job.writer.Flush();
  });
  for (int s = 0; s < strips; ++s) {
    if (!jobs[s].coded) return FromTrap(jobs[s].trap, width, height);
  }

  JoinStrips(jobs.get(), strips);
  std::vector<char> stuffed(strips, 0);
  RunInParallel(strips, [&jobs, &stuffed, strips](int s) {
    stuffed[s] = StuffStrip(&jobs[s], s == strips - 1);
  });
  size_t size = jobs[0].headers.size() + 2;
  for (int s = 0; s < strips; ++s) {
    if (!stuffed[s]) return OutOfMemory();
    size += jobs[s].stuffed_size;
  }

  std::vector<unsigned char> file;
  file.reserve(size);
  file.insert(file.end(), jobs[0].headers.bytes, jobs[0].headers.bytes + jobs[0].headers.size());
  for (int s = 0; s < strips; ++s) {
    file.insert(file.end(), jobs[s].stuffed.get(), jobs[s].stuffed.get() + jobs[s].stuffed_size);
    jobs[s].stuffed.reset();
  }
  file.push_back(0xFF);
  file.push_back(JPEG_EOI);
  return file;
}

}  // namespace tolvane::jpeg_internal

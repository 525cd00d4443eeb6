# Pixels to JPEG and WebP bytes, bitmaps of stacked bands, the ".jpg" name rule,
# replacing a file safely.
tolvane_add_test(JpegEncoderTest JpegEncoderTest.cpp LIBS tolvane_codec)
tolvane_add_test(NameRuleTest NameRuleTest.cpp LIBS tolvane_app)
tolvane_add_test(AtomicFileTest AtomicFileTest.cpp LIBS tolvane_codec)
tolvane_add_test(WebpEncoderTest WebpEncoderTest.cpp LIBS tolvane_codec PkgConfig::WEBP)
tolvane_add_test(PageBitmapTest PageBitmapTest.cpp LIBS tolvane_codec)

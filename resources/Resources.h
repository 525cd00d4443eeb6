#pragma once
// The pictures built into the program: the window skin and the window icons.
//
// They live in a GResource bundle compiled into the tolvane_resources
// library. The bundle registers itself when the program starts (a constructor
// in the generated code), so resource:// paths under /org/tolvane/ also work
// anywhere once this library is linked in; the functions below read the
// bundle directly and do not depend on that.

#include <gdkmm/pixbuf.h>
#include <glibmm/refptr.h>

#include <array>
#include <string>
#include <vector>

namespace tolvane {

// The skin: a 32-bit Windows bitmap whose key colour is cut away.
constexpr const char* kSkinResource = "/org/tolvane/skin.bmp";

// The sizes the window icon comes in, smallest first.
constexpr std::array<int, 8> kIconSizes = {16, 24, 32, 48, 64, 72, 96, 128};

// "/org/tolvane/icons/tolvane-NN.png" for one of kIconSizes.
std::string IconResourcePath(int size);

// The bytes of the resource at `path`; empty when there is no such resource
// (the names are fixed at build time, so that is a programming error).
std::string ReadResource(const char* path);

// The window icon in every size of kIconSizes, smallest first, for
// Gtk::Window::set_icon_list(). gtkmm must be initialised first (the Pixbuf
// wrappers need it); an icon that cannot be decoded is left out.
std::vector<Glib::RefPtr<Gdk::Pixbuf>> LoadWindowIcons();

}  // namespace tolvane

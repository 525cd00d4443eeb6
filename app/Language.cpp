#include "app/Language.h"

#include <gtk/gtk.h>

#include <clocale>
#include <initializer_list>

namespace tolvane {

bool UseKoreanMessages() {
  gtk_disable_setlocale();
  std::setlocale(LC_ALL, "");
  // The toolkit reads its translations as UTF-8 whatever the character set
  // of the other categories, so only the messages category changes. The
  // environment is left alone: the engine takes the languages a page is
  // asked for in from it.
  for (const char* name : {"ko_KR.UTF-8", "ko_KR.utf8"}) {
    if (std::setlocale(LC_MESSAGES, name) != nullptr) return true;
  }
  return false;
}

}  // namespace tolvane

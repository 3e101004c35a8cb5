#include "engine/active_downloads.h"

namespace parlivo::engine {

ActiveDownloads& active_downloads() {
  static auto* names = new ActiveDownloads();  // never destroyed: download tasks may outlive main
  return *names;
}

bool download_in_progress(std::string_view filename) {
  auto names = active_downloads().lock();
  return names->contains(std::string(filename));
}

}  // namespace parlivo::engine

// The Windows host's tests on real files: a scratch folder of their own.
#pragma once

#include <windows.h>

#include <string>

namespace tandifex {

// A fresh directory under the temporary folder, in its DOS form (short
// names, no trailing separator), removed at the end with what is in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    char base[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, base);
    for (unsigned attempt = ::GetTickCount() % 100000;; ++attempt) {
      path_ = std::string(base) + "tdx" + std::to_string(attempt);
      if (::CreateDirectoryA(path_.c_str(), nullptr)) break;
    }
    char short_form[MAX_PATH] = {};
    if (::GetShortPathNameA(path_.c_str(), short_form, MAX_PATH) != 0) path_ = short_form;
  }
  ~ScratchFolder() { remove_tree(path_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }
  const std::string& path() const { return path_; }

 private:
  static void remove_tree(const std::string& directory) {
    WIN32_FIND_DATAA found{};
    const HANDLE search = ::FindFirstFileA((directory + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        const std::string path = directory + "\\" + name;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          remove_tree(path);
        } else {
          ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
          ::DeleteFileA(path.c_str());
        }
      } while (::FindNextFileA(search, &found));
      ::FindClose(search);
    }
    ::RemoveDirectoryA(directory.c_str());
  }

  std::string path_;
};

}  // namespace tandifex

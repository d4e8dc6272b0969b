// The contract table on the Windows host, on real files in a scratch folder
// under the temporary one. Another process's hold is a handle of the test's
// own: the platform sees none of its own handles in it, as it would see
// another process's.
#include <windows.h>
//
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/windows/scratch_folder.h"
#include "platform/windows/windows_platform.h"
#include "support/contract_check.h"

namespace tandifex {
namespace {

std::string host_path(const std::string& base, const char* path) {
  std::string full = base + "\\x\\" + path;
  for (char& c : full) c = c == '/' ? '\\' : c;
  return full;
}

// The scratch folder with x\work in it; declared before the platform, so
// that it goes after the platform's handles.
class ScratchTree {
 public:
  ScratchTree() {
    ::CreateDirectoryA((folder_ / "x").c_str(), nullptr);
    ::CreateDirectoryA((folder_ / "x\\work").c_str(), nullptr);
  }
  const std::string& path() const { return folder_.path(); }

 private:
  ScratchFolder folder_;
};

class WindowsContractMachine final : public contract::Machine {
 public:
  WindowsContractMachine() {
    prefix_ = tree_.path() + "\\X\\";
    for (char& c : prefix_) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  ~WindowsContractMachine() override {
    for (HANDLE held : held_) ::CloseHandle(held);
    if (saved_input_ != nullptr) {
      const HANDLE ours = ::GetStdHandle(STD_INPUT_HANDLE);
      ::SetStdHandle(STD_INPUT_HANDLE, saved_input_);
      ::CloseHandle(ours);
    }
  }

  Platform& platform() override { return platform_; }
  const char* dos_prefix() override { return prefix_.c_str(); }
  char missing_drive() override {
    const DWORD drives = ::GetLogicalDrives();
    for (char letter = 'Z'; letter >= 'D'; --letter) {
      if ((drives & (1UL << (letter - 'A'))) == 0) return letter;
    }
    return 'B';
  }

  bool put_file(const char* path, const char* bytes) override {
    const std::string full = host_path(tree_.path(), path);
    for (std::size_t at = full.find('\\', tree_.path().size() + 1); at != std::string::npos;
         at = full.find('\\', at + 1)) {
      ::CreateDirectoryA(full.substr(0, at).c_str(), nullptr);
    }
    const HANDLE file = ::CreateFileA(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool done = ::WriteFile(file, bytes, static_cast<DWORD>(std::string(bytes).size()),
                                  &written, nullptr) != 0;
    ::CloseHandle(file);
    return done;
  }
  bool make_directory(const char* path) override {
    return ::CreateDirectoryA(host_path(tree_.path(), path).c_str(), nullptr) != 0;
  }
  // As another process holds a file in compatibility sharing: a reader
  // shares it for reading, a writer not at all.
  bool hold_elsewhere(const char* path, bool writing) override {
    const HANDLE held = ::CreateFileA(host_path(tree_.path(), path).c_str(),
                                      writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                                      writing ? 0 : FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return false;
    held_.push_back(held);
    held_paths_.push_back(path);
    return true;
  }
  bool standard_input_from(const char* path) override {
    const HANDLE input = ::CreateFileA(host_path(tree_.path(), path).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (input == INVALID_HANDLE_VALUE) return false;
    saved_input_ = ::GetStdHandle(STD_INPUT_HANDLE);
    ::SetStdHandle(STD_INPUT_HANDLE, input);
    return true;
  }
  // Read through the holder's own handle where the test holds the file, as
  // no second opener gets in; a name is looked for in its directory's
  // listing, as Windows would open a device by a name such as "nul.cfg".
  bool file_holds(const char* path, const char* bytes) override {
    const std::string full = host_path(tree_.path(), path);
    if (!listed(full)) return bytes == nullptr;
    HANDLE file = INVALID_HANDLE_VALUE;
    bool ours = false;
    for (std::size_t i = 0; i < held_paths_.size(); ++i) {
      if (held_paths_[i] == path) {
        file = held_[i];
        ours = true;
        ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
      }
    }
    if (!ours) {
      file = ::CreateFileA(full.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string held;
    char block[512];
    DWORD got = 0;
    while (::ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) held.append(block, got);
    if (!ours) ::CloseHandle(file);
    return bytes != nullptr && held == bytes;
  }

 private:
  static bool listed(const std::string& full) {
    const std::size_t separator = full.rfind('\\');
    const std::string wanted = full.substr(separator + 1);
    WIN32_FIND_DATAA found{};
    const HANDLE search = ::FindFirstFileA((full.substr(0, separator) + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool there = false;
    do {
      there = there || ::lstrcmpiA(found.cFileName, wanted.c_str()) == 0;
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    return there;
  }

  ScratchTree tree_;
  WindowsPlatform platform_;
  std::string prefix_;
  std::vector<HANDLE> held_;
  std::vector<std::string> held_paths_;
  HANDLE saved_input_ = nullptr;
};

class WindowsContractTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(WindowsContractTest, AnswersAsDos) {
  WindowsContractMachine machine;
  contract::expect_case(GetParam(), machine, contract::machine::WINDOWS);
}

INSTANTIATE_TEST_SUITE_P(Contract, WindowsContractTest, contract::every_case(),
                         contract::case_name);

}  // namespace
}  // namespace tandifex

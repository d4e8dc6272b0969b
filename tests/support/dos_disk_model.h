// The simulated machine's DOS disks: drives, their current directories,
// directories and files under full DOS names in capitals (C:\DIR\X.CFG),
// which stand on the disk as they are. A name is found byte for byte, as the
// tool resolved it; "X." is X, and DOS's device names stand in every
// directory. It records nothing of the calls and keeps no handle;
// SimulatedMachine does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/dos_names.h"

namespace tandifex {

class DosDiskModel {
 public:
  // Another process has the file open in compatibility sharing: a reader
  // lets it be opened for reading only, a writer not at all.
  enum class OtherHolder : uint8_t { None, Reader, Writer };

  struct FileNode {
    std::string bytes;
    bool read_only = false;
    uint16_t lock_extended = 0;  // 0: not locked
    OtherHolder other_holder = OtherHolder::None;
    uint64_t id = 0;
    char drive = 'C';
  };

  // Where a name leads: a device, a directory, a file (present or not), or
  // nowhere.
  struct Lookup {
    enum class Kind : uint8_t { NoPath, Directory, Device, File } kind = Kind::NoPath;
    DosDevice device = DosDevice::Nul;
    char drive = 0;
    std::string parent;  // the directory, with its trailing backslash
    std::string key;     // File: the name it finds, or the one to make
  };

  // Drive C: with its root exists from the start and is current.
  DosDiskModel();

  void add_drive(char letter);
  bool has_drive(char letter) const { return drives_.count(letter) != 0; }
  void set_current_drive(char letter);
  char current_drive() const { return current_drive_; }
  // The directory of a drive as 47h gives it ("DIR\\SUB"); made if missing.
  void set_current_directory(char letter, std::string_view directory);
  const std::string& current_directory(char letter) const {
    return drives_.at(letter).current_directory;
  }
  // Makes the directory and those above it ("C:\\DIR\\SUB").
  void make_directory(std::string_view name);
  // 3Ch there is refused with 5, extended 52h, for a file not yet there.
  void set_directory_full(std::string_view directory);
  bool directory_full(const std::string& directory) const {
    return full_directories_.count(directory) != 0;
  }

  // Makes or refills a file (its directories too); links keep sharing it.
  void put_file(std::string_view name, std::string_view bytes);
  std::optional<std::string> file_bytes(std::string_view name) const;
  bool file_exists(std::string_view name) const { return files_.count(std::string(name)) != 0; }
  // The file of that name, or null.
  std::shared_ptr<FileNode> file(std::string_view name) const {
    const auto found = files_.find(std::string(name));
    return found == files_.end() ? nullptr : found->second;
  }
  // A new empty file under `key` on drive `drive`.
  std::shared_ptr<FileNode> make_file(const std::string& key, char drive);
  void set_read_only(std::string_view name, bool read_only);
  // A second name for an existing file: one file, one identity.
  void link(std::string_view existing, std::string_view new_name);
  // Opens of the file are refused with 5 and this extended error.
  void lock_file(std::string_view name, uint16_t extended_error);
  void hold_by_other_process(std::string_view name, OtherHolder holder);
  static bool excluded_by_other_process(const FileNode& node, bool writing);

  // Bytes all files of the drive may hold together.
  void set_disk_capacity(char letter, std::size_t bytes);
  // What the file's drive has room for beyond what its files hold.
  std::size_t room_on_drive(const FileNode& node) const {
    const Drive& drive = drives_.at(node.drive);
    return drive.capacity > drive.used ? drive.capacity - drive.used : 0;
  }
  // A new length for the file, its drive's count kept.
  void resize_node(FileNode& node, std::size_t size);

  Lookup look_up(const std::string& name) const;

  static void check_full_name(std::string_view name);
  static std::string parent_of(std::string_view name);

 private:
  struct Drive {
    std::string current_directory;
    std::size_t capacity = SIZE_MAX;
    std::size_t used = 0;
  };
  bool has_child(const std::string& directory, std::string_view component,
                 bool directory_wanted) const;

  std::map<char, Drive> drives_;
  char current_drive_ = 'C';
  std::unordered_set<std::string> directories_;  // "C:\\", "C:\\DIR\\"
  std::unordered_set<std::string> full_directories_;
  std::unordered_map<std::string, std::shared_ptr<FileNode>> files_;
  uint64_t next_node_id_ = 1;
};

}  // namespace tandifex

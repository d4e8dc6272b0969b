#include "support/dos_disk_model.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/ascii.h"

namespace tandifex {
namespace {

// "X." is X: a component that ends in a dot has no extension.
std::string_view without_final_dot(std::string_view component) {
  if (component.size() > 1 && component.back() == '.') component.remove_suffix(1);
  return component;
}

}  // namespace

std::shared_ptr<DosDiskModel::FileNode> DosDiskModel::make_file(const std::string& key,
                                                                char drive) {
  auto node = std::make_shared<FileNode>();
  node->id = next_node_id_++;
  node->drive = drive;
  files_[key] = node;
  return node;
}

DosDiskModel::DosDiskModel() {
  drives_['C'] = Drive{};
  directories_.insert("C:\\");
}

void DosDiskModel::check_full_name(std::string_view name) {
  const bool rooted =
      name.size() >= 3 && name[0] >= 'A' && name[0] <= 'Z' && name[1] == ':' && name[2] == '\\';
  const bool capitals = std::none_of(name.begin(), name.end(), is_ascii_lower);
  if (!rooted || !capitals) ADD_FAILURE() << "not a full DOS name in capitals: " << name;
}

std::string DosDiskModel::parent_of(std::string_view name) {
  const std::size_t slash = name.rfind('\\');
  return std::string(name.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
}

void DosDiskModel::add_drive(char letter) {
  drives_.try_emplace(letter);
  directories_.insert(std::string{letter, ':', '\\'});
}

void DosDiskModel::set_current_drive(char letter) {
  if (drives_.count(letter) == 0) ADD_FAILURE() << "no drive " << letter;
  current_drive_ = letter;
}

void DosDiskModel::set_current_directory(char letter, std::string_view directory) {
  if (drives_.count(letter) == 0) {
    ADD_FAILURE() << "no drive " << letter;
    return;
  }
  make_directory(std::string{letter, ':', '\\'} + std::string(directory));
  drives_[letter].current_directory = std::string(directory);
}

void DosDiskModel::make_directory(std::string_view name) {
  check_full_name(name);
  if (name.size() < 3 || drives_.count(name[0]) == 0) {
    ADD_FAILURE() << "no drive for " << name;
    return;
  }
  std::string path(name);
  if (path.back() != '\\') path.push_back('\\');
  for (std::size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1)) {
    directories_.insert(path.substr(0, at + 1));
  }
}

void DosDiskModel::set_directory_full(std::string_view directory) {
  std::string path(directory);
  if (path.empty() || path.back() != '\\') path.push_back('\\');
  full_directories_.insert(path);
}

void DosDiskModel::put_file(std::string_view name, std::string_view bytes) {
  check_full_name(name);
  if (name.size() < 3 || drives_.count(name[0]) == 0) {
    ADD_FAILURE() << "no drive for " << name;
    return;
  }
  make_directory(parent_of(name));
  auto& node = files_[std::string(name)];
  if (!node) {
    node = std::make_shared<FileNode>();
    node->id = next_node_id_++;
    node->drive = name[0];
  }
  resize_node(*node, bytes.size());
  std::copy(bytes.begin(), bytes.end(), node->bytes.begin());
}

std::optional<std::string> DosDiskModel::file_bytes(std::string_view name) const {
  const auto found = files_.find(std::string(name));
  if (found == files_.end()) return std::nullopt;
  return found->second->bytes;
}

void DosDiskModel::set_read_only(std::string_view name, bool read_only) {
  const auto found = files_.find(std::string(name));
  if (found == files_.end()) {
    ADD_FAILURE() << "no file " << name;
    return;
  }
  found->second->read_only = read_only;
}

void DosDiskModel::link(std::string_view existing, std::string_view new_name) {
  check_full_name(new_name);
  const auto found = files_.find(std::string(existing));
  if (found == files_.end() || new_name.empty() || new_name[0] != existing[0]) {
    ADD_FAILURE() << "cannot link " << new_name << " to " << existing;
    return;
  }
  const std::string parent = parent_of(new_name);
  if (parent.size() > 3) make_directory(parent);
  files_[std::string(new_name)] = found->second;
}

void DosDiskModel::lock_file(std::string_view name, uint16_t extended_error) {
  const auto found = files_.find(std::string(name));
  if (found == files_.end()) {
    ADD_FAILURE() << "no file " << name;
    return;
  }
  found->second->lock_extended = extended_error;
}

void DosDiskModel::hold_by_other_process(std::string_view name, OtherHolder holder) {
  const auto found = files_.find(std::string(name));
  if (found == files_.end()) {
    ADD_FAILURE() << "no file " << name;
    return;
  }
  found->second->other_holder = holder;
}

bool DosDiskModel::excluded_by_other_process(const FileNode& node, bool writing) {
  return node.other_holder == OtherHolder::Writer ||
         (node.other_holder == OtherHolder::Reader && writing);
}

void DosDiskModel::set_disk_capacity(char letter, std::size_t bytes) {
  if (drives_.count(letter) == 0) {
    ADD_FAILURE() << "no drive " << letter;
    return;
  }
  drives_[letter].capacity = bytes;
}

void DosDiskModel::resize_node(FileNode& node, std::size_t size) {
  Drive& drive = drives_[node.drive];
  drive.used = drive.used - node.bytes.size() + size;
  node.bytes.resize(size);
}

// Whether `directory` (with its trailing backslash) holds the entry
// `component`, a directory or a file as `directory_wanted` says: DOS's
// names stand on the disk as they are, so the stored name is the name.
bool DosDiskModel::has_child(const std::string& directory, std::string_view component,
                             bool directory_wanted) const {
  const std::string key = directory + std::string(component);
  return directory_wanted ? directories_.count(key + '\\') != 0 : files_.count(key) != 0;
}

DosDiskModel::Lookup DosDiskModel::look_up(const std::string& name) const {
  Lookup lookup;
  // Only full names reach DOS from the tool; anything else finds no path.
  if (name.size() < 3 || name[1] != ':' || name[2] != '\\' || drives_.count(name[0]) == 0) {
    return lookup;
  }
  lookup.drive = name[0];
  std::vector<std::string_view> components;
  for (std::string_view rest = std::string_view(name).substr(3); !rest.empty();) {
    const std::size_t at = rest.find('\\');
    components.push_back(rest.substr(0, at));
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  }
  if (components.empty() || components.back().empty()) return lookup;
  const std::string_view last = components.back();
  components.pop_back();

  std::string directory = name.substr(0, 3);
  for (std::string_view typed : components) {
    const std::string_view component = without_final_dot(typed);
    if (!has_child(directory, component, true)) return lookup;
    directory += std::string(component) + '\\';
  }
  if (directories_.count(directory) == 0) return lookup;
  lookup.parent = directory;
  DosDevice device{};
  if (is_dos_device_name(last, &device)) {
    lookup.kind = Lookup::Kind::Device;
    lookup.device = device;
    return lookup;
  }
  const std::string_view component = without_final_dot(last);
  if (has_child(directory, component, true)) {
    lookup.kind = Lookup::Kind::Directory;
    return lookup;
  }
  lookup.kind = Lookup::Kind::File;
  lookup.key = directory + std::string(component);
  return lookup;
}

}  // namespace tandifex

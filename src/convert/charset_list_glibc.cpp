#include <iconv.h>
#include <link.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "convert/charset.h"
#include "convert/charset_list_platform.h"

namespace {

namespace fs = std::filesystem;

// glibc converts UCS-2 (UCS2 and its ISO and OSF names too) in the machine's
// byte order: the name of that order is one more alias of it, and the other
// order is a set of its own.
constexpr bool LITTLE_ENDIAN_MACHINE = std::endian::native == std::endian::little;
constexpr std::string_view UCS2_MACHINE_ORDER_SET =
    LITTLE_ENDIAN_MACHINE
        ? "UCS-2 UCS2 UCS-2LE UNICODELITTLE ISO-10646/UCS2/ OSF00010100 OSF00010101 OSF00010102"
        : "UCS-2 UCS2 UCS-2BE UNICODEBIG ISO-10646/UCS2/ OSF00010100 OSF00010101 OSF00010102";
constexpr std::string_view UCS2_REVERSED_ORDER_SET =
    LITTLE_ENDIAN_MACHINE ? "UCS-2BE UNICODEBIG" : "UCS-2LE UNICODELITTLE";

// The sets that glibc converts without a loadable module, with the aliases it
// gives them, and the Unicode and Latin-1 forms that every glibc has; the
// configuration adds its own aliases to these groups.
constexpr std::string_view BUILT_IN_SETS[] = {
    "ANSI_X3.4-1968 ANSI_X3.4 ANSI_X3.4-1986 ISO_646.IRV:1991 ISO-IR-6 ASCII ISO646-US US-ASCII "
    "US IBM367 CP367 CSASCII OSF00010020",
    "UTF-8 UTF8 ISO-10646/UTF8/ ISO-10646/UTF-8/ ISO-IR-193 OSF05010001",
    "UCS-4 UCS4 UCS-4BE ISO-10646/UCS4/ ISO-10646 10646-1:1993 10646-1:1993/UCS4/ CSUCS4 "
    "OSF00010104 OSF00010105 OSF00010106",
    "UCS-4LE",
    UCS2_MACHINE_ORDER_SET,
    UCS2_REVERSED_ORDER_SET,
    "WCHAR_T",
    "ISO-8859-1",
    "UTF-16",
    "UTF-16BE",
    "UTF-16LE",
    "UTF-32",
    "UTF-32BE",
    "UTF-32LE",
    "UTF-7",
};

constexpr const char* CONFIG_FILE = "gconv-modules";
constexpr const char* CONFIG_DIRECTORY = "gconv-modules.d";
constexpr std::string_view CONFIG_SUFFIX = ".conf";
constexpr std::string_view INTERNAL_SET = "INTERNAL";
constexpr std::string_view SET_SUFFIX = "//";
// Converted by a loadable module on every glibc: opening it reveals where the
// modules live.
constexpr const char* MODULE_PROBE_SET = "UTF-16";
constexpr std::string_view C_LIBRARY_NAME = "libc.so";

// glibc compares names in upper case and without the empty "//" suffix.
std::string canonical_name(std::string_view name) {
  if (name.size() > SET_SUFFIX.size() && name.ends_with(SET_SUFFIX)) {
    name.remove_suffix(SET_SUFFIX.size());
  }
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::vector<std::string> split_words(std::string_view text) {
  std::istringstream stream{std::string(text)};
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// Character sets as groups of names, the main name first.
class CharsetCatalogue {
 public:
  void add_set(const std::string& name) {
    if (name == INTERNAL_SET || group_of_.contains(name)) return;
    group_of_.emplace(name, groups_.size());
    groups_.push_back({name});
  }

  // As in glibc, the first definition of an alias wins and a name that is
  // already a set stays one.
  void add_alias(const std::string& alias, const std::string& target) {
    if (group_of_.contains(alias)) return;
    add_set(target);
    const auto group = group_of_.find(target);
    if (group == group_of_.end()) return;
    groups_[group->second].push_back(alias);
    group_of_.emplace(alias, group->second);
  }

  template <typename Accepts>
  void keep_names(Accepts accepts) {
    for (auto& names : groups_)
      std::erase_if(names, [&](const auto& name) { return !accepts(name); });
    std::erase_if(groups_, [](const auto& names) { return names.empty(); });
    group_of_.clear();
  }

  void emit(CharsetGroupSink sink) {
    std::sort(groups_.begin(), groups_.end());
    for (const auto& names : groups_) {
      std::vector<const char*> texts;
      for (const auto& name : names) texts.push_back(name.c_str());
      sink(texts.data(), texts.size());
    }
  }

 private:
  std::vector<std::vector<std::string> > groups_;
  std::unordered_map<std::string, size_t> group_of_;
};

struct ConfigEntries {
  std::vector<std::string> sets;
  std::vector<std::pair<std::string, std::string> > aliases;
};

// Lines "alias NAME TARGET" and "module FROM TO FILE [COST]"; "#" starts a comment.
void read_config_file(const fs::path& path, ConfigEntries& entries) {
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    const auto words = split_words(std::string_view(line).substr(0, line.find('#')));
    if (words.size() >= 3 && words[0] == "alias") {
      entries.aliases.emplace_back(canonical_name(words[1]), canonical_name(words[2]));
    } else if (words.size() >= 4 && words[0] == "module") {
      entries.sets.push_back(canonical_name(words[1]));
      entries.sets.push_back(canonical_name(words[2]));
    }
  }
}

// The directory's own file first, then its drop-in files in name order.
void read_config_directory(const fs::path& directory, ConfigEntries& entries) {
  std::error_code error;
  if (fs::is_regular_file(directory / CONFIG_FILE, error)) {
    read_config_file(directory / CONFIG_FILE, entries);
  }
  std::vector<fs::path> drop_ins;
  for (const auto& entry : fs::directory_iterator(directory / CONFIG_DIRECTORY, error)) {
    if (entry.path().extension() == CONFIG_SUFFIX) drop_ins.push_back(entry.path());
  }
  std::sort(drop_ins.begin(), drop_ins.end());
  for (const auto& path : drop_ins) read_config_file(path, entries);
}

bool has_config(const fs::path& directory) {
  std::error_code error;
  return fs::is_regular_file(directory / CONFIG_FILE, error) ||
         fs::is_directory(directory / CONFIG_DIRECTORY, error);
}

struct LoadedObjects {
  std::vector<fs::path> paths;
  std::exception_ptr failure;
};

int collect_loaded_object(dl_phdr_info* info, size_t, void* data) {
  auto* loaded = static_cast<LoadedObjects*>(data);
  try {
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
      loaded->paths.emplace_back(info->dlpi_name);
    }
  } catch (...) {
    loaded->failure = std::current_exception();
    return 1;
  }
  return 0;
}

std::vector<fs::path> loaded_object_paths() {
  LoadedObjects loaded;
  dl_iterate_phdr(collect_loaded_object, &loaded);
  if (loaded.failure) std::rethrow_exception(loaded.failure);
  return loaded.paths;
}

// Where the modules of a probe conversion were loaded from; failing that,
// glibc's module directory below the C library's directory.
std::vector<fs::path> module_directory_candidates() {
  const IconvHandle probe = charset_open(MODULE_PROBE_SET, "UTF-8");
  const std::vector<fs::path> objects = loaded_object_paths();
  std::vector<fs::path> candidates;
  for (const auto& object : objects) candidates.push_back(object.parent_path());
  for (const auto& object : objects) {
    if (!object.filename().string().starts_with(C_LIBRARY_NAME)) continue;
    candidates.push_back(object.parent_path() / "gconv");
    candidates.push_back(fs::path("/usr") / object.parent_path().relative_path() / "gconv");
  }
  return candidates;
}

// glibc reads the directories of GCONV_PATH before its own.
std::vector<fs::path> config_directories() {
  std::vector<fs::path> directories;
  if (const char* user_path = std::getenv("GCONV_PATH")) {
    std::istringstream entries{std::string(user_path)};
    for (std::string entry; std::getline(entries, entry, ':');) {
      if (!entry.empty()) directories.emplace_back(entry);
    }
  }
  const std::vector<fs::path> user_directories = directories;
  for (const auto& candidate : module_directory_candidates()) {
    const fs::path directory = candidate.lexically_normal();
    if (has_config(directory) && std::find(user_directories.begin(), user_directories.end(),
                                           directory) == user_directories.end()) {
      directories.push_back(directory);
      break;
    }
  }
  return directories;
}

bool iconv_accepts(const std::string& name) {
  return charset_open("UTF-8", name.c_str()) || charset_open(name.c_str(), "UTF-8");
}

}  // namespace

void platform_list_charsets(CharsetGroupSink sink) {
  CharsetCatalogue catalogue;
  for (std::string_view group : BUILT_IN_SETS) {
    const auto names = split_words(group);
    catalogue.add_set(names.front());
    for (size_t i = 1; i < names.size(); ++i) catalogue.add_alias(names[i], names.front());
  }
  ConfigEntries entries;
  for (const auto& directory : config_directories()) read_config_directory(directory, entries);
  for (const auto& name : entries.sets) catalogue.add_set(name);
  for (const auto& [alias, target] : entries.aliases) catalogue.add_alias(alias, target);
  catalogue.keep_names(iconv_accepts);
  catalogue.emit(sink);
}

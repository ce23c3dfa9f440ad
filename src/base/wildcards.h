// File arguments whose last name holds the wildcards "*" and "?", which the
// program expands itself on every platform.
#pragma once

#include <optional>
#include <string>
#include <vector>

// True when the last name of `path` holds "*" or "?".
bool path_has_wildcards(const std::string& path);

// Whether `name` matches `pattern`: "*" stands for any run of bytes, "?" for
// one byte; with `ignore_case`, ASCII letters match in either case.
bool wildcard_matches(const std::string& pattern, const std::string& name, bool ignore_case);

// The regular files that the last name of `path` matches in its directory,
// as paths spelled like `path`, in byte order of their names; nothing when
// the directory cannot be listed.
std::optional<std::vector<std::string>> files_matching(const std::string& path);

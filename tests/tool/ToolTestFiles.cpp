/*
 * Gives the tool tests a scratch directory that lives as long as its object, whole-file reading
 * and writing, and a check of which image formats this build can write.
 */
#include "ToolTestFiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "document/Formats.h"
#include "document/ImageWriter.h"

namespace kvrscan::testing {

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = ::testing::TempDir() + "kvrscan-tool-XXXXXX";
  // mkdtemp replaces the X's inside `pattern` itself, which then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create " << pattern;
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TemporaryDirectory::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadWholeFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

bool BuildWritesFormatsOf(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    kvrdoc::ImageFormat format;
    if (argument != "-" && kvrdoc::FormatFromPath(argument, format) == 1 &&
        !kvrdoc::FormatAvailable(format))
      return false;
  }
  return true;
}

}  // namespace kvrscan::testing

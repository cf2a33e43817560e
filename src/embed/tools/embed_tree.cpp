// embed_tree <output.cpp> <function-name> <root-name> <source-folder>
//
// Writes the C++ source of one embedded tree: every regular file below the
// source folder, under paths that start with "<root-name>/", behind
// `const Tree& <function-name>()`. Run by the build; exits 1 on failure
// with one line on standard error, leaving any earlier output in place.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

#include "embed/tools/tree_source.h"

namespace {

namespace fs = std::filesystem;
using tallycard::embed::tools::ScanResult;
using tallycard::embed::tools::ScanStatus;
using tallycard::embed::tools::WriteResult;
using tallycard::embed::tools::WriteStatus;

std::string scanFailure(const ScanResult& result) {
  switch (result.Status) {
    case ScanStatus::kOk:
      return {};
    case ScanStatus::kBadRootName:
      return "root name is not a single path element: " + result.Detail;
    case ScanStatus::kNotRegularFile:
      return "not a regular file: " + result.Detail;
    case ScanStatus::kBadPath:
      return "name is not valid UTF-8: " + result.Detail;
    case ScanStatus::kUnreadable:
      return "cannot read " + result.Detail;
  }
  return {};
}

std::string writeFailure(const WriteResult& result) {
  switch (result.Status) {
    case WriteStatus::kOk:
      return {};
    case WriteStatus::kBadFunctionName:
      return "not a C++ function name: " + result.Detail;
    case WriteStatus::kUnreadable:
      return "cannot read " + result.Detail;
  }
  return {};
}

int fail(const std::string& line) {
  std::cerr << "embed_tree: " << line << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    return fail("usage: embed_tree <output.cpp> <function-name> <root-name> <source-folder>");
  }
  const fs::path output = argv[1];
  const ScanResult scan = tallycard::embed::tools::scanFolder(argv[4], argv[3]);
  if (scan.Status != ScanStatus::kOk) return fail(scanFailure(scan));

  // Written beside the output and renamed over it, so that a failed run
  // never leaves a half-written source that looks newer than its inputs.
  fs::path partial = output;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return fail("cannot write " + partial.string());
    const WriteResult written = tallycard::embed::tools::writeSource(out, scan.Entries, argv[2]);
    if (written.Status != WriteStatus::kOk) {
      out.close();
      std::remove(partial.c_str());
      return fail(writeFailure(written));
    }
    out.flush();
    if (!out.good()) {
      out.close();
      std::remove(partial.c_str());
      return fail("cannot write " + partial.string());
    }
  }
  std::error_code error;
  fs::rename(partial, output, error);
  if (error) return fail("cannot write " + output.string() + ": " + error.message());
  return 0;
}

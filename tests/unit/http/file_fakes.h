/*
 * Tests fill a FakeFileSystem through the chained add(), file() and dir(), then hand it to the
 * code that opens paths. open() looks the path up and returns a Handle that reads, seeks and lists
 * straight from the stored node, with only its offset kept per handle. RequestSpec supplies the
 * matching requests.
 */
#pragma once
// An in-memory file system whose entries can be made to fail, for the file
// server's tests.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/file_system.h"
#include "http/request.h"
#include "http/response.h"

namespace tallycard::http::fakes {

// Paths as the file server opens them: "." and "a/b". A directory lists
// the nodes directly below it, in reverse order of their names, so that a
// server that forgets to sort shows it.
class FakeFileSystem final : public FileSystem {
 public:
  struct Node {
    bool IsDir = false;
    std::string_view Content;           // bytes that outlive the test
    // Affects stat(), listings and the bound of seek(), but not read(), which follows the content.
    // Setting the two apart imitates a file whose size changed.
    std::optional<std::int64_t> Size;   // reported size; the content's by default
    FsStatus OpenStatus = FsStatus::kOk;
    FsStatus StatStatus = FsStatus::kOk;
    FsStatus ListStatus = FsStatus::kOk;
    bool SeekFails = false;
  };

  FakeFileSystem() { nodes_.emplace(".", Entry{".", Node{.IsDir = true}}); }

  // Parents are not created, so "a/b" alone leaves "a" unopenable. Adding a path again replaces
  // its node.
  FakeFileSystem& add(std::string path, Node node) {
    // Without a slash rfind() gives npos, and npos + 1 wraps to 0, so "a" keeps its whole name
    // while "a/b" yields "b". This must come before the path is moved from.
    std::string name = path.substr(path.rfind('/') + 1);
    nodes_.insert_or_assign(std::move(path), Entry{std::move(name), node});
    return *this;
  }
  FakeFileSystem& file(std::string path, std::string_view content) {
    return add(std::move(path), Node{.Content = content});
  }
  FakeFileSystem& dir(std::string path) { return add(std::move(path), Node{.IsDir = true}); }

  FsOpenResult open(std::string_view path) const override {
    // Recorded before the lookup, so attempts that fail are listed too.
    Opened.emplace_back(path);
    FsOpenResult out;
    auto found = nodes_.find(std::string(path));
    if (found == nodes_.end()) {
      out.Status = FsStatus::kNotExist;
      out.Message = "open " + std::string(path) + ": file does not exist";
      return out;
    }
    if (found->second.Settings.OpenStatus != FsStatus::kOk) {
      out.Status = found->second.Settings.OpenStatus;
      out.Message = "open failed";
      return out;
    }
    // The handle refers to the map's own entry. Adding other paths doesn't move it, but the file
    // system must outlive the handle.
    out.Handle = std::make_unique<Handle>(*this, found->first, found->second);
    return out;
  }

  mutable std::vector<std::string> Opened;  // every path asked for, in order

 private:
  struct Entry {
    std::string Name;
    Node Settings;
  };

  class Handle final : public FsFile {
   public:
    Handle(const FakeFileSystem& files, const std::string& path, const Entry& entry)
        : files_(files), path_(path), entry_(entry) {}

    FsStatResult stat() const override {
      FsStatResult out;
      out.Status = entry_.Settings.StatStatus;
      if (out.Status != FsStatus::kOk) {
        out.Message = "stat failed";
        return out;
      }
      out.Info = FsInfo{.Name = entry_.Name, .Size = size(), .IsDir = entry_.Settings.IsDir};
      return out;
    }

    FsReadResult read(std::span<char> buffer) override {
      FsReadResult out;
      std::string_view content = entry_.Settings.Content;
      // The end is reported by a call of its own: 5 bytes read through a buffer of 4 give counts
      // of 4 and 1, then EndOfData. The test also guards the subtraction below when a seek went
      // past the content.
      if (offset_ >= content.size()) {
        out.EndOfData = true;
        return out;
      }
      out.Count = std::min(buffer.size(), content.size() - offset_);
      std::copy_n(content.data() + offset_, out.Count, buffer.data());
      offset_ += out.Count;
      return out;
    }

    FsSeekResult seek(std::int64_t offset) override {
      FsSeekResult out;
      // The reported size itself is a valid offset. A failed seek leaves the current position as
      // it was.
      if (entry_.Settings.SeekFails || offset < 0 || offset > size()) {
        out.Status = FsStatus::kOther;
        out.Message = "seek " + path_ + ": invalid argument";
        return out;
      }
      offset_ = static_cast<std::size_t>(offset);
      out.Offset = offset;
      return out;
    }

    FsListResult readDir() override {
      FsListResult out;
      if (entry_.Settings.ListStatus != FsStatus::kOk) {
        out.Status = entry_.Settings.ListStatus;
        out.Message = "readdirent " + path_ + ": input/output error";
        return out;
      }
      // The root's children have no prefix, as paths are stored without "./".
      const std::string prefix = path_ == "." ? "" : path_ + "/";
      for (auto it = files_.nodes_.rbegin(); it != files_.nodes_.rend(); ++it) {
        const std::string& path = it->first;
        if (path == "." || !path.starts_with(prefix)) continue;
        // A slash after the prefix means a deeper node. Listing "a" keeps "a/b", drops "a/b/c",
        // and the prefix "a/" has already ruled out "ab".
        if (path.find('/', prefix.size()) != std::string::npos) continue;
        const Entry& child = it->second;
        // Taken from the node directly, so a child set to fail its open or stat is still listed.
        std::int64_t childSize = child.Settings.Size.value_or(static_cast<std::int64_t>(child.Settings.Content.size()));
        out.Entries.push_back(FsInfo{.Name = child.Name, .Size = childSize, .IsDir = child.Settings.IsDir});
      }
      return out;
    }

    std::string_view content() const override { return entry_.Settings.Content; }

   private:
    std::int64_t size() const {
      return entry_.Settings.Size.value_or(static_cast<std::int64_t>(entry_.Settings.Content.size()));
    }

    const FakeFileSystem& files_;
    std::string path_;
    const Entry& entry_;
    std::size_t offset_ = 0;
  };

  std::map<std::string, Entry> nodes_;
};

// A request as the router hands it over: Path decoded, RawPath only when it
// differs from the plain encoding.
struct RequestSpec {
  // Designated initializers must name the fields in the order declared here.
  std::string_view Method = "GET";
  std::string Path;
  std::string_view RawPath;
  std::string_view RawQuery;
  std::vector<HeaderField> Headers;

  Request build() const {
    Request request;
    request.Method = Method;
    request.Path = Path;
    request.RawPath = RawPath;
    request.RawQuery = RawQuery;
    request.Headers = Headers;
    return request;
  }
};

}  // namespace tallycard::http::fakes

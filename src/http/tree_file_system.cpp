/*
 * Adapts an embedded tree to the file interface that the static file handler serves from. Opening
 * a path wraps the tree's file in a TreeFile, whose calls forward to that file and repack the
 * results as Fs types. Tree errors go through failure, which sets a status and a message and
 * leaves the other result fields at their defaults.
 */
#include "http/tree_file_system.h"

#include <memory>
#include <utility>

#include "http/file_server.h"

namespace tallycard::http {

namespace {

FsStatus statusOf(const embed::Error& error) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a new kind; until it is listed, the return after the switch makes it kOther.
  switch (error.Kind) {
    case embed::ErrorKind::kNotFound:
      return FsStatus::kNotExist;
    case embed::ErrorKind::kIsDirectory:
    case embed::ErrorKind::kNotADirectory:
    case embed::ErrorKind::kInvalidArgument:
    case embed::ErrorKind::kSyntax:
      return FsStatus::kOther;
  }
  return FsStatus::kOther;
}

FsInfo infoOf(const embed::FileInfo& info) {
  return FsInfo{.Name = info.Name, .Size = info.Size, .IsDir = info.IsDir};
}

template <typename Result>
Result failure(const embed::Error& error) {
  Result out;
  out.Status = statusOf(error);
  out.Message = error.message();
  return out;
}

class TreeFile final : public FsFile {
 public:
  explicit TreeFile(embed::File file) : file_(file) {}

  FsStatResult stat() const override {
    FsStatResult out;
    out.Info = infoOf(file_.stat());
    return out;
  }

  FsReadResult read(std::span<char> buffer) override {
    embed::ReadResult got = file_.read(buffer);
    if (got.Err) return failure<FsReadResult>(*got.Err);
    FsReadResult out;
    out.Count = got.Count;
    out.EndOfData = got.EndOfData;
    return out;
  }

  FsSeekResult seek(std::int64_t offset) override {
    // Offsets count from the start of the file, not from where the last read stopped.
    embed::SeekResult got = file_.seek(offset, embed::Whence::kStart);
    if (got.Err) return failure<FsSeekResult>(*got.Err);
    FsSeekResult out;
    out.Offset = got.Offset;
    return out;
  }

  FsListResult readDir() override {
    embed::ListResult got = file_.readDir(-1);
    if (got.Err) return failure<FsListResult>(*got.Err);
    FsListResult out;
    out.Entries.reserve(got.Entries.size());
    for (const embed::DirEntry& entry : got.Entries) out.Entries.push_back(infoOf(entry.Info));
    return out;
  }

  std::string_view content() const override { return file_.content(); }

 private:
  embed::File file_;
};

}  // namespace

FsOpenResult TreeFileSystem::open(std::string_view path) const {
  embed::OpenResult got = tree_.open(path);
  if (got.Err) return failure<FsOpenResult>(*got.Err);
  FsOpenResult out;
  // TreeFile keeps its own copy of the file, since got ends with this call.
  out.Handle = std::make_unique<TreeFile>(*got.Handle);
  return out;
}

Handler makeTreeHandler(std::string prefix, const embed::Tree& tree) {
  // The handler is copied into the route table; the adapter is shared by
  // every copy and lives as long as the last of them.
  auto files = std::make_shared<const TreeFileSystem>(tree);
  Handler serve = makeStaticHandler(std::move(prefix), *files);
  // The body never uses files, but the capture must stay: serve was built on *files and does not
  // own it.
  return [files, serve = std::move(serve)](ResponseWriter& response, const Request& request) {
    serve(response, request);
  };
}

}  // namespace tallycard::http

#include "server/program_image.h"

#include "net/descriptor.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

namespace tallycard::server {
namespace {

// A read-only segment as loaded: [Start, Start + Size) in memory holds the
// file's bytes from Offset on.
struct Segment {
  std::uintptr_t Start = 0;
  std::size_t Size = 0;
  std::int64_t Offset = 0;
};

struct Image {
  int Fd = -1;
  std::vector<Segment> Segments;
};

Image& image() {
  static Image loaded;
  return loaded;
}

int collectSegments(dl_phdr_info* info, std::size_t, void* data) {
  // The first object is the program itself.
  auto& segments = *static_cast<std::vector<Segment>*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD || (header.p_flags & PF_W) != 0 || header.p_filesz == 0) continue;
    segments.push_back(Segment{info->dlpi_addr + header.p_vaddr, header.p_filesz,
                               static_cast<std::int64_t>(header.p_offset)});
  }
  return 1;  // stop after the program
}

// Whether `length` bytes of memory at `address` equal `bytes`. The memory
// is a loaded segment read as a whole, across the objects in it, which
// the address sanitizer would take for overflows of those objects.
__attribute__((no_sanitize("address"))) bool memoryHolds(std::uintptr_t address,
                                                          const char* bytes,
                                                          std::size_t length) {
  const auto* memory = reinterpret_cast<const unsigned char*>(address);
  for (std::size_t i = 0; i < length; ++i) {
    if (memory[i] != static_cast<unsigned char>(bytes[i])) return false;
  }
  return true;
}

// Whether the file holds, at the segment's offset, what memory holds: the
// start and the end of the segment are compared.
bool fileMatches(int fd, const Segment& segment) {
  constexpr std::size_t kProbe = 4096;
  std::array<char, kProbe> read{};
  const std::size_t length = std::min(kProbe, segment.Size);
  const std::size_t ends[] = {0, segment.Size - length};
  for (const std::size_t at : ends) {
    if (::pread(fd, read.data(), length, segment.Offset + static_cast<off_t>(at)) !=
        static_cast<ssize_t>(length)) {
      return false;
    }
    if (!memoryHolds(segment.Start + at, read.data(), length)) return false;
  }
  return true;
}

void load() {
  std::vector<Segment> segments;
  ::dl_iterate_phdr(collectSegments, &segments);
  if (segments.empty()) return;
  net::Descriptor file(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (!file) return;
  for (const Segment& segment : segments) {
    if (!fileMatches(file.get(), segment)) return;
  }
  // Kept open for the process's life.
  image().Fd = file.release();
  image().Segments = std::move(segments);
}

std::once_flag loaded;

}  // namespace

void openProgramImage() { std::call_once(loaded, load); }

int programImageFd() {
  openProgramImage();
  return image().Fd;
}

std::optional<std::int64_t> findInImage(std::string_view bytes) {
  openProgramImage();
  const Image& loadedImage = image();
  const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
  for (const Segment& segment : loadedImage.Segments) {
    if (start >= segment.Start && bytes.size() <= segment.Size &&
        start - segment.Start <= segment.Size - bytes.size()) {
      return segment.Offset + static_cast<std::int64_t>(start - segment.Start);
    }
  }
  return std::nullopt;
}

}  // namespace tallycard::server

/*
 * Wraps libplist so callers read and build property lists without using its C interface. Parse
 * refuses empty input, input longer than the 32-bit length libplist takes, and binary lists whose
 * dictionary keys hold a zero UTF-16 unit, all before plist_from_memory sees the bytes. Each
 * PlistNode accessor checks the node's type through TypeOf before calling libplist, so an empty
 * view or a node of the wrong kind yields an empty view, 0 or none. A Plist owns its root and
 * frees it with plist_free; Set and Append release the child into the tree, which then frees it
 * with the root.
 */
#include "platform/plist.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <utility>

#include "platform/text.h"

namespace platform {

namespace {

// Resources are small; a larger file is refused rather than read whole.
constexpr std::size_t kMaxPlistBytes = 16 * 1024 * 1024;

// An empty view maps to PLIST_NONE, so every type test is false for it and libplist's type query
// is not called on null.
plist_type TypeOf(void* node) {
  return node ? plist_get_node_type(static_cast<plist_t>(node)) : PLIST_NONE;
}

// What libplist allocates with malloc for the caller: keys, iterators, XML text.
struct MallocFree {
  void operator()(void* p) const { free(p); }
};

// An unsigned big-endian number of `size` bytes at `at`, or none past the end.
std::optional<uint64_t> BigEndian(std::string_view bytes, uint64_t at, uint64_t size) {
  // Widths of 1 to 8 bytes fit in uint64_t. The bound is written as size > bytes.size() - at so
  // that at + size cannot overflow. With 10 bytes, at 8 and size 4, 4 > 2 gives none.
  if (size == 0 || size > 8 || at > bytes.size() || size > bytes.size() - at) return std::nullopt;
  uint64_t value = 0;
  for (uint64_t i = 0; i < size; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// True when a dictionary of a binary property list has a UTF-16 key with a
// zero unit. libplist's binary reader takes such a key with the zero byte in
// its UTF-8 text, and reading the key back then aborts the process (libplist
// asserts that a key's length is that of its C string). The list is refused.
bool BinaryKeyHoldsZero(std::string_view bytes) {
  // A binary list ends in a 32-byte trailer. Byte 6 is the width of each offset-table entry and
  // byte 7 the width of an object reference. Bytes 8 to 15 hold the object count, and bytes 24 to
  // 31 hold where the offset table starts.
  constexpr uint64_t kTrailer = 32;
  if (!bytes.starts_with("bplist00") || bytes.size() < 8 + kTrailer) return false;
  const uint64_t trailer = bytes.size() - kTrailer;
  const uint64_t offsetSize = static_cast<unsigned char>(bytes[trailer + 6]);
  const uint64_t refSize = static_cast<unsigned char>(bytes[trailer + 7]);
  const std::optional<uint64_t> count = BigEndian(bytes, trailer + 8, 8);
  const std::optional<uint64_t> table = BigEndian(bytes, trailer + 24, 8);
  // A trailer that cannot describe a list gives false, leaving the verdict to libplist. The count
  // is compared by division so count times offsetSize cannot overflow, and the table must end
  // before the trailer.
  if (!count || !table || offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8 ||
      *table > trailer || *count > (trailer - *table) / offsetSize)
    return false;
  auto objectAt = [&](uint64_t ref) {
    return BigEndian(bytes, *table + ref * offsetSize, offsetSize);
  };
  // The length of an object whose marker is at `at`, and where its content begins.
  auto lengthOf = [&](uint64_t at, uint64_t* length, uint64_t* content) {
    *length = static_cast<unsigned char>(bytes[at]) & 0xF;
    *content = at + 1;
    // A low nibble below 0xF is the length itself. 0xF means an integer object follows; its
    // marker, 0x10 to 0x13, gives a width of 1, 2, 4 or 8 bytes. Example: bytes DF 11 01 2C give
    // length 300, with content four bytes after the marker.
    if (*length != 0xF) return true;
    if (*content >= trailer) return false;
    const unsigned char marker = static_cast<unsigned char>(bytes[*content]);
    if ((marker & 0xF0) != 0x10 || (marker & 0xF) > 3) return false;
    const uint64_t size = uint64_t{1} << (marker & 0xF);
    std::optional<uint64_t> n = BigEndian(bytes, *content + 1, size);
    if (!n) return false;
    *length = *n;
    *content += 1 + size;
    return true;
  };
  for (uint64_t i = 0; i < *count; ++i) {
    std::optional<uint64_t> at = objectAt(i);
    // Only dictionaries (marker 0xD0 to 0xDF) are examined; an offset that is missing or reaches
    // the trailer is skipped.
    if (!at || *at >= trailer || (static_cast<unsigned char>(bytes[*at]) & 0xF0) != 0xD0) continue;
    uint64_t entries = 0, refs = 0;
    // The key references take entries times refSize bytes from refs and must end before the
    // trailer; min keeps the subtraction from wrapping when refs lies past it.
    if (!lengthOf(*at, &entries, &refs) || entries > (trailer - std::min(refs, trailer)) / refSize)
      continue;
    for (uint64_t k = 0; k < entries; ++k) {
      std::optional<uint64_t> ref = BigEndian(bytes, refs + k * refSize, refSize);
      std::optional<uint64_t> key = ref && *ref < *count ? objectAt(*ref) : std::nullopt;
      if (!key || *key >= trailer) continue;
      uint64_t length = 0, content = 0;
      // Only UTF-16 string keys (marker 0x60 to 0x6F) matter. Their length counts 2-byte units, so
      // the units must fit in half the bytes left before the trailer.
      if ((static_cast<unsigned char>(bytes[*key]) & 0xF0) != 0x60 ||
          !lengthOf(*key, &length, &content) || content > trailer ||
          length > (trailer - content) / 2)
        continue;
      for (uint64_t c = 0; c < length; ++c) {
        if (bytes[content + 2 * c] == '\0' && bytes[content + 2 * c + 1] == '\0') return true;
      }
    }
  }
  return false;
}

}  // namespace

bool PlistNode::IsDictionary() const {
  return TypeOf(node_) == PLIST_DICT;
}
bool PlistNode::IsArray() const {
  return TypeOf(node_) == PLIST_ARRAY;
}
bool PlistNode::IsString() const {
  return TypeOf(node_) == PLIST_STRING;
}

PlistNode PlistNode::Get(std::string_view key) const {
  if (!IsDictionary()) return PlistNode();
  // Keys with a zero byte cannot be in a dictionary that libplist reads.
  if (key.find('\0') != std::string_view::npos) return PlistNode();
  return PlistNode(plist_dict_get_item(static_cast<plist_t>(node_), std::string(key).c_str()));
}

void PlistNode::ForEach(
    const std::function<void(std::string_view key, PlistNode value)>& visit) const {
  if (!IsDictionary()) return;
  // The iterator comes from libplist's malloc and ownedIter frees it on every return; if creating
  // it fails, it stays null and nothing is visited.
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(static_cast<plist_t>(node_), &it);
  std::unique_ptr<void, MallocFree> ownedIter(it);
  if (!it) return;
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(static_cast<plist_t>(node_), it, &key, &value);
    std::unique_ptr<char, MallocFree> ownedKey(key);
    if (!value) break;
    // The key view points into the malloc'd copy freed at the end of this round, so visit must
    // copy the key to keep it.
    visit(key ? std::string_view(key) : std::string_view(), PlistNode(value));
  }
}

std::size_t PlistNode::Count() const {
  return IsArray() ? plist_array_get_size(static_cast<plist_t>(node_)) : 0;
}

PlistNode PlistNode::At(std::size_t index) const {
  // Count is 0 for anything but an array, so any index on a non-array gives the empty view. The
  // index is below the count, so the uint32_t cast keeps its value.
  if (index >= Count()) return PlistNode();
  return PlistNode(plist_array_get_item(static_cast<plist_t>(node_), static_cast<uint32_t>(index)));
}

std::optional<std::string_view> PlistNode::String() const {
  if (!IsString()) return std::nullopt;
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(static_cast<plist_t>(node_), &length);
  if (!text) return std::nullopt;
  std::string_view s(text, static_cast<std::size_t>(length));
  if (!IsValidUtf8(s)) return std::nullopt;
  return s;
}

std::optional<std::span<const std::byte>> PlistNode::Data() const {
  if (TypeOf(node_) != PLIST_DATA) return std::nullopt;
  uint64_t length = 0;
  const char* bytes = plist_get_data_ptr(static_cast<plist_t>(node_), &length);
  // A data node with no bytes gives an empty span, so none means only that the node is not data.
  if (!bytes) return std::span<const std::byte>();
  return std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes),
                                    static_cast<std::size_t>(length));
}

std::optional<uint64_t> PlistNode::Integer() const {
  if (TypeOf(node_) != PLIST_UINT) return std::nullopt;
  uint64_t value = 0;
  plist_get_uint_val(static_cast<plist_t>(node_), &value);
  return value;
}

void Plist::Free::operator()(void* node) const {
  plist_free(static_cast<plist_t>(node));
}

std::optional<Plist> Plist::Parse(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  // The scan must come before libplist parses the bytes, since afterwards the bad key is already
  // in the tree.
  if (BinaryKeyHoldsZero(bytes)) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return std::nullopt;
  return Plist(root);
}

std::optional<Plist> Plist::ReadFile(const std::string& path) {
  std::optional<std::string> bytes = ReadWholeFile(path, kMaxPlistBytes);
  if (!bytes) return std::nullopt;
  return Parse(*bytes);
}

Plist Plist::Dictionary() {
  return Plist(plist_new_dict());
}

Plist Plist::Array() {
  return Plist(plist_new_array());
}

std::optional<Plist> Plist::String(std::string_view text) {
  if (!IsValidUtf8(text) || text.find('\0') != std::string_view::npos) return std::nullopt;
  // plist_new_string takes a C string, so a zero byte would cut the text short; such text is
  // refused instead.
  return Plist(plist_new_string(std::string(text).c_str()));
}

Plist Plist::Data(std::span<const std::byte> bytes) {
  return Plist(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Plist Plist::Integer(uint64_t value) {
  return Plist(plist_new_uint(value));
}

Plist Plist::Copy() const {
  return Plist(plist_copy(static_cast<plist_t>(root_.get())));
}

bool Plist::Set(std::string_view key, Plist value) {
  // On refusal, value still owns its node and frees it when it goes out of scope.
  if (!Root().IsDictionary() || !value.root_ || key.find('\0') != std::string_view::npos) {
    return false;
  }
  plist_dict_set_item(static_cast<plist_t>(root_.get()), std::string(key).c_str(),
                      static_cast<plist_t>(value.root_.release()));
  return true;
}

bool Plist::Append(Plist value) {
  if (!Root().IsArray() || !value.root_) return false;
  plist_array_append_item(static_cast<plist_t>(root_.get()),
                          static_cast<plist_t>(value.root_.release()));
  return true;
}

std::string Plist::ToXml() const {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(static_cast<plist_t>(root_.get()), &xml, &length);
  std::unique_ptr<char, MallocFree> owned(xml);
  return xml ? std::string(xml, length) : std::string();
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t maxBytes) {
  // Non-blocking, so a FIFO in place of a file cannot hold the open.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  struct stat st {};
  // Only regular files are read; a directory, device or FIFO gives none.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[65536];
  while (ok) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The limit is checked before appending, so bytes never exceeds maxBytes: a file of exactly
    // maxBytes is accepted, and one byte more is refused.
    if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > maxBytes) ok = false;
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

}  // namespace platform

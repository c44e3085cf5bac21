// Property lists (XML or binary) read and written with libplist. A Plist owns
// a tree; a PlistNode is a borrowed view into one, valid while its owner lives.
// Strings are UTF-8: a string node whose bytes are not valid UTF-8 reads as none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

class PlistNode {
 public:
  PlistNode() = default;

  // False for the empty view (a missing entry).
  explicit operator bool() const { return node_ != nullptr; }
  bool IsDictionary() const;
  bool IsArray() const;
  bool IsString() const;

  // The entry of a dictionary, or the empty view.
  PlistNode Get(std::string_view key) const;
  // Calls `visit` with each entry of a dictionary.
  void ForEach(const std::function<void(std::string_view key, PlistNode value)>& visit) const;
  // The element count of an array (0 for anything else), and one element.
  std::size_t Count() const;
  PlistNode At(std::size_t index) const;

  // The text of a string node, or none.
  std::optional<std::string_view> String() const;
  // The bytes of a data node, or none.
  std::optional<std::span<const std::byte>> Data() const;
  // The value of an integer node, or none.
  std::optional<uint64_t> Integer() const;

 private:
  friend class Plist;
  explicit PlistNode(void* node) : node_(node) {}
  void* node_ = nullptr;
};

class Plist {
 public:
  // The property list in `bytes` (XML or binary), or none when it does not parse.
  static std::optional<Plist> Parse(std::string_view bytes);
  // The property list in a file, or none when it cannot be read or does not parse.
  static std::optional<Plist> ReadFile(const std::string& path);

  // New nodes to build a tree from; a string that is not valid UTF-8 is none.
  static Plist Dictionary();
  static Plist Array();
  static std::optional<Plist> String(std::string_view text);
  static Plist Data(std::span<const std::byte> bytes);
  static Plist Integer(uint64_t value);

  PlistNode Root() const { return PlistNode(root_.get()); }
  Plist Copy() const;

  // Sets an entry of a dictionary root (replacing one of the same key) or
  // appends to an array root; the tree takes `value` over. False, with
  // nothing changed, when the root is not of that kind.
  bool Set(std::string_view key, Plist value);
  bool Append(Plist value);

  // The tree as an XML property list.
  std::string ToXml() const;

 private:
  struct Free {
    void operator()(void* node) const;
  };
  explicit Plist(void* root) : root_(root) {}
  std::unique_ptr<void, Free> root_;
};

// A whole file, or none when it cannot be read or holds more than maxBytes.
std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t maxBytes);

}  // namespace platform

// The font collection the program registers its faces into: font files held as shared bytes with a
// process-unique identity, their faces grouped into families by name (the name given at registration,
// else the face's own), and the choice of a family's face for a weight, style and width.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct hb_face_t;

namespace lurafe::fonts {

// A whole font file. `bytes` stay valid while `owner` lives (no owner: bytes stored in the program).
struct FontFile {
  std::shared_ptr<const void> owner;
  std::span<const std::uint8_t> bytes;
  std::uint64_t identity = 0;
};

// Takes the bytes over; every call gives a new identity.
FontFile make_font_file(std::vector<std::uint8_t>&& bytes);
FontFile make_font_file(std::shared_ptr<const std::vector<std::uint8_t>> bytes);
// Bytes that live as long as the process, used in place.
FontFile make_static_font_file(std::span<const std::uint8_t> bytes);

enum class FaceSlant : std::uint8_t { Normal, Italic, Oblique };

// A variation axis of a face: its range and default.
struct AxisRange {
  float min = 0;
  float def = 0;
  float max = 0;
  bool operator==(const AxisRange&) const = default;
};

struct CollectionFace {
  FontFile file;
  std::uint32_t index = 0;
  std::string family;       // the given family name, else the face's typographic or plain family name
  float weight = 400;       // the default instance's weight: `wght` axis default, else OS/2 weight class
  float width = 100;        // percent: `wdth` axis default, else OS/2 width class
  FaceSlant slant = FaceSlant::Normal;  // OS/2 italic and oblique bits, head's italic bit, `ital`/`slnt`
  std::optional<AxisRange> weight_axis;
  std::optional<AxisRange> width_axis;
};

struct FaceRequest {
  float weight = 400;
  FaceSlant slant = FaceSlant::Normal;
  float oblique_degrees = 14;  // the skew for an asked italic or oblique on an upright face
  float width = 100;
};

// What it takes to draw the chosen face as asked.
struct Synthesis {
  std::vector<std::pair<std::uint32_t, float>> variations;  // (axis tag, value)
  bool embolden = false;
  float skew_degrees = 0;
  bool operator==(const Synthesis&) const = default;
};

struct FaceMatch {
  const CollectionFace* face = nullptr;
  Synthesis synthesis;
};

class FaceCollection {
 public:
  // Registers every face the file holds, named `family` when one is given. Returns how many faces
  // were registered (0 for bytes that are no font).
  std::size_t add_file(const FontFile& file, std::optional<std::string_view> family = std::nullopt);

  // Family names compare without regard to ASCII case.
  bool has_family(std::string_view name) const;
  // Each family once, under the name its first face gave it, in registration order.
  std::vector<std::string> family_names() const;
  // The family's faces in registration order.
  std::vector<const CollectionFace*> family_faces(std::string_view name) const;
  std::size_t face_count() const { return faces_.size(); }

  // The family's face for the request by CSS font matching (width, then slant, then weight), with the
  // synthesis that reaches the request on it; none for an unknown family.
  std::optional<FaceMatch> match(std::string_view family, const FaceRequest& request) const;

 private:
  std::vector<std::unique_ptr<const CollectionFace>> faces_;
};

// Reads the attributes of one face of a file; none when the file has no face at that index.
std::optional<CollectionFace> read_face(const FontFile& file, std::uint32_t index);

// A name of the face's name table (English preferred); empty when it has none.
std::string face_name(hb_face_t* face, unsigned name_id);

constexpr std::uint32_t axis_tag(char a, char b, char c, char d) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) | static_cast<unsigned char>(d);
}

}  // namespace lurafe::fonts

/*
 * Record codecs for several small page-level components, plus the mask signature helper. Each
 * encode writes a revision and then its fields in a fixed order, which its decode reads back.
 * Every decoder except ContentBlocked's accepts only revision 1, while ContentBlocked reads 1 or
 * 2. mask_signature turns a list of mask boxes into text that does not depend on their order: it
 * rounds each coordinate, formats each box, sorts the texts and joins them.
 */
#include "scene/stored/page_components.h"

#include <algorithm>
#include <fmt/format.h>


namespace lurafe::scene {

void OverAllowance::encode(RecordWriter& w) const {
  w.revision(1);
  w.f64(price);
  w.text(what);
}

CodecResult<OverAllowance> OverAllowance::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  OverAllowance v;
  v.price = LURAFE_TRY(r.f64());
  v.what = LURAFE_TRY(r.text());
  return v;
}

void ContentBlocked::encode(RecordWriter& w) const {
  w.revision(kRevision);
  w.text(category);
  w.boolean(refunded);
}

CodecResult<ContentBlocked> ContentBlocked::decode(RecordReader& r) {
  const std::uint16_t rev = LURAFE_TRY(r.revision());
  // Revisions other than 1 and 2 fail with invalid_revision naming ContentBlocked.
  if (rev != 1 && rev != 2) return unexpected(RecordCodecError::invalid_revision(rev, kTypeName));
  ContentBlocked v;
  v.category = LURAFE_TRY(r.text());
  // Revision 1 was only written for pages whose charge came back.
  if (rev == 2) v.refunded = LURAFE_TRY(r.boolean());
  return v;
}

void NotPlacedLine::encode(RecordWriter& w) const {
  w.revision(1);
  w.text(text);
  w.boolean(sfx);
}

CodecResult<NotPlacedLine> NotPlacedLine::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  NotPlacedLine l;
  l.text = LURAFE_TRY(r.text());
  l.sfx = LURAFE_TRY(r.boolean());
  return l;
}

void NotPlaced::encode(RecordWriter& w) const {
  w.revision(1);
  // The line count comes first, then each line as its own revision-1 record. decode reads them
  // back through sequence.
  w.count(lines.size());
  for (const NotPlacedLine& l : lines) l.encode(w);
}

CodecResult<NotPlaced> NotPlaced::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  NotPlaced v;
  // Smallest line: revision, empty text, the flag.
  v.lines = LURAFE_TRY(r.sequence<NotPlacedLine>(3, [](RecordReader& in) { return NotPlacedLine::decode(in); }));
  return v;
}

void Segmented::encode(RecordWriter& w) const {
  w.revision(1);
  origin.encode(w);
  w.text(mask_signature);
  w.text(image_hash);
}

CodecResult<Segmented> Segmented::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  Segmented v;
  v.origin = LURAFE_TRY(Origin::decode(r));
  v.mask_signature = LURAFE_TRY(r.text());
  v.image_hash = LURAFE_TRY(r.text());
  return v;
}

void CheckOrder::encode(RecordWriter& w) const {
  w.revision(1);
  // Both counts are written as varints and read back as 32-bit values, so decoding a value above
  // the uint32 range fails.
  w.varint(lines);
  w.varint(boxes);
}

CodecResult<CheckOrder> CheckOrder::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  CheckOrder v;
  v.lines = LURAFE_TRY(r.varint_u32());
  v.boxes = LURAFE_TRY(r.varint_u32());
  return v;
}

void FromScript::encode(RecordWriter& w) const {
  w.revision(1);
  w.text(file);
  w.text(day);
}

CodecResult<FromScript> FromScript::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  FromScript v;
  v.file = LURAFE_TRY(r.text());
  v.day = LURAFE_TRY(r.text());
  return v;
}

void ToRetouch::encode(RecordWriter& w) const {
  w.revision(1);
  origin.encode(w);
  // The rect elements are written in array order with no count, so decode must read the same fixed
  // number of varints back.
  for (std::uint32_t v : rect) w.varint(v);
}

CodecResult<ToRetouch> ToRetouch::decode(RecordReader& r) {
  LURAFE_TRY(r.expect_revision(1, kTypeName));
  ToRetouch v;
  v.origin = LURAFE_TRY(Origin::decode(r));
  for (std::uint32_t& x : v.rect) x = LURAFE_TRY(r.varint_u32());
  return v;
}

// --- Mask signature

std::string whole_number(double value) {
  // Fixed notation with no decimals: the exact binary value rounded, halves to the even neighbour.
  return fmt::format("{:.0f}", value);
}

// Each box becomes "min_x,min_y,max_x,max_y" in whole numbers. For example, a box of 10.4, 2.5,
// 30.6, 40 gives "10,2,31,40", since 2.5 rounds to the even 2. An empty span gives an empty
// string.
std::string mask_signature(std::span<const MaskBox> boxes) {
  std::vector<std::string> texts;
  texts.reserve(boxes.size());
  for (const MaskBox& b : boxes) {
    std::string t = whole_number(b.min_x);
    t += ',';
    t += whole_number(b.min_y);
    t += ',';
    t += whole_number(b.max_x);
    t += ',';
    t += whole_number(b.max_y);
    texts.push_back(std::move(t));
  }
  // The texts are sorted as strings, not as numbers, so "10,0,1,1" comes before "9,0,1,1". The
  // same boxes in any input order give the same signature.
  std::sort(texts.begin(), texts.end());
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The separator goes only between entries, so one box gives no ';' at all.
    if (i > 0) out += ';';
    out += texts[i];
  }
  return out;
}

}  // namespace lurafe::scene

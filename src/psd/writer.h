// The classic PSD file (version 1, 8-bit RGB) of a built document: one raster layer record per document
// layer with PackBits channels, a type-tool block on each text layer, and a merged composite flattened
// onto white. Built in memory; nothing touches the disk here.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "psd/document.h"
#include "psd/error.h"

namespace lurafe::psd {

Result<std::vector<std::uint8_t>, PsdError> psd_write_document(const PsdDocument& document);

// A length for one of the classic format's 32-bit fields; 4 GiB or more is SectionTooLarge.
Result<std::uint32_t, PsdError> classic_section_length(std::uint64_t length, std::string_view section);

// The layer name as a Pascal string (ASCII kept, other characters "?", at most 255, padded to 4).
void write_pascal_name(std::vector<std::uint8_t>& out, std::string_view name);
// The "luni" payload: the name's UTF-16 units, cut at a character boundary to at most 255.
std::vector<std::uint8_t> unicode_name_payload(std::string_view name);

}  // namespace lurafe::psd

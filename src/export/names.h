// The names exports suggest and write: the export name, the language display names, page file stems, the
// numbered page file names, the save dialog's suggested name, slice file names and the progress label.
// Every name made here is valid UTF-8 without control characters and fits a file name (255 bytes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace lurafe::output {

enum class ExportFormat { Png, Psd, Cbz, Pdf, LongImage, Slices };

// "png", "psd", "cbz", "pdf", "long_image", "slices".
std::string_view export_format_name(ExportFormat format) noexcept;
std::optional<ExportFormat> export_format_from_name(std::string_view name) noexcept;

// By exact code; "English" for any code not in the table.
std::string_view language_display_name(std::string_view code) noexcept;

// Project name, " · ", the language's display name.
std::string export_name(std::string_view project_name, std::string_view language_code);

// The stem of a page file from its label: trimmed, trailing full stops and spaces removed, cut at the last
// full stop, the characters : < > " / \ | ? * and control characters replaced by '_', at most 255 bytes;
// "page" when nothing is left. Invalid UTF-8 in the label becomes U+FFFD.
std::string page_file_stem(std::string_view label);

// Index (1-based, zero-padded to max(4, digits of count)), "_", stem, ".", extension; the stem is shortened
// at a character boundary where the whole name would pass 255 bytes.
std::string numbered_page_file_name(std::uint64_t index, std::uint64_t count, std::string_view stem,
                                    std::string_view extension);

// The save dialog's suggested file name, extension included: the stem alone for one Png/Psd page, the
// export name + " - " + stem for one Cbz/Pdf page, the export name for several pages.
std::string suggested_file_name(const std::optional<std::string>& single_page_stem, ExportFormat format,
                                std::string_view export_name, std::string_view extension);

// The progress label: the path's last component (lossy), or the whole path where it has none.
std::string progress_label(const std::filesystem::path& path);

// Names of slice files in one folder: the recorded name's last component with its extension replaced by
// "png"; "slice-{n}" (1-based) where no usable component is left; a name already given in this export
// becomes "<stem> (2).png", "<stem> (3).png" and so on, so no slice overwrites another.
class SliceNamer {
 public:
  std::string next(std::string_view recorded_name);

 private:
  std::set<std::string> used_;
  std::uint64_t count_ = 0;
};

// Shortens a valid UTF-8 text to at most max_bytes at a character boundary.
std::string cut_at_char_boundary(std::string text, std::size_t max_bytes);

}  // namespace lurafe::output

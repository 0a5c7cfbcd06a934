/*
 * Reads an XLSX workbook out of its ZIP archive as a stream of XML nodes. Opening makes one pass
 * that gathers the sheet list, the relationships and the shared strings, then ties each sheet to
 * the part holding its cells. Reading a sheet rewinds the archive, finds that part and feeds it
 * node by node to a SheetReader, which gathers one cell at a time, writes its table text and at
 * the end orders the cells and measures their range. Cells refer to the shared strings by index,
 * so those must be loaded first. The archive's position is shared state that each read moves.
 */
#include "documents/xlsx_workbook.h"

#include "documents/xml_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

namespace kesmor::documents {
namespace {

constexpr std::string_view XLSX_ERROR = "Failed to open XLSX: ";
constexpr ZipErrorTexts XLSX_ERRORS { XLSX_ERROR, XLSX_ERROR, XLSX_ERROR, XLSX_ERROR };

// Written in lower case because read_parts compares them with entry names passed through
// lower_ascii; a capital letter here would never match.
constexpr std::string_view WORKBOOK_PART = "xl/workbook.xml";
constexpr std::string_view WORKBOOK_RELATIONSHIPS_PART = "xl/_rels/workbook.xml.rels";
constexpr std::string_view SHARED_STRINGS_PART = "xl/sharedstrings.xml";

// The largest row and column numbers a worksheet can have.
constexpr std::uint32_t MAX_ROW = 1'048'576;
constexpr std::uint32_t MAX_COLUMN = 16'384;

// Part names of a package do not depend on letter case.
std::string lower_ascii(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The part that a relationship of the workbook points at: relative to its
// folder "xl", or from the package's root when it starts with "/".
std::string resolve_part(std::string_view target)
{
    // "worksheets/Sheet1.xml" becomes "xl/worksheets/sheet1.xml", and "../Data/a.xml" becomes
    // "data/a.xml". The segments are views into path, so path must stay unchanged until joined is
    // built.
    std::string path = target.starts_with('/') ? std::string(target.substr(1)) : "xl/" + std::string(target);
    std::vector<std::string_view> segments;
    std::string_view rest = path;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        auto segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..") {
            // A ".." at the root has nothing to remove and is dropped: "/../a.xml" gives "a.xml".
            if (!segments.empty())
                segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    std::string joined;
    for (auto segment : segments) {
        if (!joined.empty())
            joined += '/';
        joined += segment;
    }
    return lower_ascii(joined);
}

// The whole text must be decimal digits: an empty text, a sign, a blank, a trailing character or a
// number above 4294967295 gives nullopt.
std::optional<std::uint32_t> parse_number(std::string_view text)
{
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

struct CellPlace {
    std::uint32_t row;     // from 0
    std::uint32_t column;  // from 0
};

// "B3" is row 2, column 1.
std::optional<CellPlace> parse_reference(std::string_view reference)
{
    std::uint32_t column = 0;
    std::size_t pos = 0;
    for (; pos < reference.size(); ++pos) {
        char c = reference[pos];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z')
            break;
        // Letters count in base 26 with A as 1 and no zero: "AA" is 1, then 1 * 26 + 1 = 27, which
        // is column 26 from 0. "XFD" reaches 16384, the last one allowed. The limit is tested at
        // each letter, so a long run of letters is refused before column could wrap around.
        column = column * 26 + static_cast<std::uint32_t>(c - 'A' + 1);
        if (column > MAX_COLUMN)
            return std::nullopt;
    }
    auto row = parse_number(reference.substr(pos));
    // Without letters column is still 0, and row numbers start at 1; a zero in either would wrap
    // around in the subtraction below.
    if (column == 0 || !row || *row == 0 || *row > MAX_ROW)
        return std::nullopt;
    return CellPlace { *row - 1, column - 1 };
}

// Parses the current entry of the archive, handing each node to visit.
template<typename Visit>
Result<void> parse_entry(ZipArchive& zip, Visit&& visit)
{
    // The source pulls from the entry the archive stands on, so the caller must have just moved
    // there with next_entry.
    auto reader = XmlReader::create([&zip](char* buffer, std::size_t size) { return zip.read(buffer, size); });
    if (!reader)
        return Error { fmt::format("{}{}", XLSX_ERROR, reader.error().message) };
    for (;;) {
        auto node = reader->next();
        if (!node) {
            // A failure of the source already carries the archive's error, which is passed on
            // unchanged; only the XML parser's own messages get the prefix.
            if (reader->source_failed())
                return node.release_error();
            return Error { fmt::format("{}{}", XLSX_ERROR, node.error().message) };
        }
        if (node.value() == XmlReader::Node::End)
            return {};
        // The text views that reader hands out last only until the next node is read, so visit
        // must copy what it keeps.
        visit(reader.value(), node.value());
    }
}

bool is_start(XmlReader::Node node)
{
    // For elements that are judged by their attributes: <sheet/> and <sheet></sheet> count alike,
    // and the end tag is no match, so an element is not taken twice.
    return node == XmlReader::Node::StartElement || node == XmlReader::Node::EmptyElement;
}

bool is_text(XmlReader::Node node)
{
    // Whitespace belongs here because a <t> holding only blanks arrives as that node; without it
    // the space between two runs would be lost.
    return node == XmlReader::Node::Text || node == XmlReader::Node::Whitespace || node == XmlReader::Node::CData;
}

// The text of rich-text runs inside one element (a shared string <si> or an
// inline string <is>): every <t>, but those of phonetic runs <rPh>.
class RichText {
public:
    void visit(XmlReader& reader, XmlReader::Node node)
    {
        // An empty <rPh/> or <t/> is passed over: it has no end tag, so counting it would leave
        // the depth or the flag set for whatever follows.
        if (node == XmlReader::Node::StartElement) {
            if (reader.local_name() == "rPh")
                ++m_phonetic_depth;
            else if (reader.local_name() == "t" && m_phonetic_depth == 0)
                m_in_text = true;
        } else if (node == XmlReader::Node::EndElement) {
            if (reader.local_name() == "rPh" && m_phonetic_depth > 0)
                --m_phonetic_depth;
            else if (reader.local_name() == "t")
                m_in_text = false;
        } else if (m_in_text && is_text(node)) {
            // Appended, since an item can hold several runs: <t>ab</t> and <t>cd</t> give "abcd".
            m_text += reader.value();
        }
    }

    // Hands over the joined text and resets everything, so that one object serves item after item.
    std::string take()
    {
        m_in_text = false;
        m_phonetic_depth = 0;
        return std::exchange(m_text, {});
    }

private:
    std::string m_text;
    bool m_in_text = false;
    int m_phonetic_depth = 0;
};

struct WorkbookSheet {
    std::string name;
    std::string relationship;
};

Result<std::vector<WorkbookSheet>> read_workbook(ZipArchive& zip)
{
    std::vector<WorkbookSheet> sheets;
    KESMOR_TRY(parse_entry(zip, [&](XmlReader& reader, XmlReader::Node node) {
        if (!is_start(node) || reader.local_name() != "sheet")
            return;
        WorkbookSheet sheet;
        // Attribute names come without their prefix, so r:id arrives as "id" and is distinct from
        // "sheetId".
        reader.for_each_attribute([&](std::string_view name, std::string_view value) {
            if (name == "name")
                sheet.name = value;
            else if (name == "id")
                sheet.relationship = value;
        });
        sheets.push_back(std::move(sheet));
    }));
    return sheets;
}

// Relationship id to part name.
Result<std::map<std::string, std::string, std::less<>>> read_relationships(ZipArchive& zip)
{
    std::map<std::string, std::string, std::less<>> parts;
    KESMOR_TRY(parse_entry(zip, [&](XmlReader& reader, XmlReader::Node node) {
        if (!is_start(node) || reader.local_name() != "Relationship")
            return;
        // Attributes can come in any order, so all of them are gathered before the relationship is
        // judged.
        std::string id, target;
        bool external = false;
        reader.for_each_attribute([&](std::string_view name, std::string_view value) {
            if (name == "Id")
                id = value;
            else if (name == "Target")
                target = value;
            else if (name == "TargetMode")
                external = value == "External";
        });
        // An external target is not a part of the archive. When an id comes twice, the later one
        // replaces the earlier.
        if (!external && !id.empty())
            parts[id] = resolve_part(target);
    }));
    return parts;
}

// A string's place in the vector is the index that cells refer to, so each <si> must add exactly
// one string, even an empty one.
Result<std::vector<std::string>> read_shared_strings(ZipArchive& zip)
{
    std::vector<std::string> strings;
    RichText text;
    bool in_item = false;
    KESMOR_TRY(parse_entry(zip, [&](XmlReader& reader, XmlReader::Node node) {
        if (reader.local_name() == "si" && node != XmlReader::Node::Text) {
            // An <si/> has no end tag at which to add it; leaving it out would shift each later
            // index by one.
            if (node == XmlReader::Node::EmptyElement)
                strings.emplace_back();
            else if (node == XmlReader::Node::StartElement)
                in_item = true;
            else if (node == XmlReader::Node::EndElement) {
                in_item = false;
                strings.push_back(text.take());
            }
            return;
        }
        if (in_item)
            text.visit(reader, node);
    }));
    return strings;
}

// The t attribute of a cell.
enum class CellType {
    Number,        // "n", and no attribute
    SharedString,  // "s"
    InlineString,  // "inlineStr"
    Boolean,       // "b"
    Error,         // "e"
    Date,          // "d"
    Text,          // "str", the text of a formula, and anything newer
};

// A type not known here is kept as plain text instead of failing the sheet.
CellType cell_type(std::string_view type)
{
    if (type.empty() || type == "n")
        return CellType::Number;
    if (type == "s")
        return CellType::SharedString;
    if (type == "inlineStr")
        return CellType::InlineString;
    if (type == "b")
        return CellType::Boolean;
    if (type == "e")
        return CellType::Error;
    if (type == "d")
        return CellType::Date;
    return CellType::Text;
}

// One <c> of a worksheet while its content is read. Its buffers are kept
// from cell to cell.
struct PendingCell {
    CellPlace place {};
    CellType type = CellType::Number;
    // Kept apart from value, so that a <v> without characters differs from a cell that has no <v>.
    bool has_value = false;   // a <v>
    bool has_inline = false;  // an <is>
    std::string value;
    std::string inline_text;

    void reset(CellPlace at, CellType of)
    {
        place = at;
        type = of;
        has_value = has_inline = false;
        value.clear();
        inline_text.clear();
    }
};

// The cell's value; its text borrows from the cell or the shared strings.
SpreadsheetCell cell_value(PendingCell const& cell, std::vector<std::string> const& shared)
{
    using Kind = SpreadsheetCell::Kind;
    SpreadsheetCell out;
    // Handled before the has_value test, because an inline string has its text in <is> and may
    // have no <v> at all. When both are there, <is> wins.
    if (cell.type == CellType::InlineString) {
        if (cell.has_inline || cell.has_value) {
            out.kind = Kind::Text;
            out.text = cell.has_inline ? cell.inline_text : cell.value;
        }
        return out;
    }
    if (!cell.has_value)
        return out;
    std::string_view value = cell.value;
    switch (cell.type) {
    case CellType::SharedString: {
        out.kind = Kind::Text;
        // An index that is no number or lies past the end leaves the kind as Text, so the cell
        // still counts as valued.
        auto index = parse_number(value);
        if (index && *index < shared.size())
            out.text = shared[*index];
        break;
    }
    case CellType::Boolean:
        out.kind = Kind::Boolean;
        out.boolean = value == "1" || value == "true";
        break;
    case CellType::Error:
        out.kind = Kind::Error;
        out.text = value;
        break;
    case CellType::Date:
        out.kind = Kind::DateTimeText;
        out.text = value;
        break;
    case CellType::Number: {
        // A numeric cell with an empty <v> is returned as constructed, claiming neither a number
        // nor a text.
        if (value.empty())
            break;
        // It is a number only when the whole value is used up: "12" is one, while "12a" stops at
        // the "a" and becomes Text. The text as written is set either way.
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), out.number);
        out.kind = error == std::errc() && end == value.data() + value.size() ? Kind::Number : Kind::Text;
        out.text = value;
        break;
    }
    case CellType::InlineString:
    case CellType::Text:
        out.kind = Kind::Text;
        out.text = value;
        break;
    }
    return out;
}

// Takes the nodes of one worksheet part through visit; finish is then called once, as it moves the
// sheet out. Outside a cell, visit looks for <row> and <c>. From <c> to </c> it hands each node to
// visit_cell, which calls finish_cell at the end tag. m_in_value and m_in_inline matter only while
// m_in_cell holds.
class SheetReader {
public:
    // Reserves room for as many cells as a part of part_bytes can hold, so
    // that the sheet is not copied as it grows; pages never written cost
    // nothing.
    SheetReader(std::vector<std::string> const& shared, SheetLimits limits, std::uint64_t part_bytes)
        : m_shared(shared)
        , m_limits(limits)
    {
        // <c r="A1"><v>1</v></c> is the shortest valued cell with its place.
        constexpr std::uint64_t SHORTEST_CELL_BYTES = 20;
        // A part of 2,000 bytes reserves 100 cells, or fewer when the limit is lower.
        m_sheet.cells.reserve(std::min(part_bytes / SHORTEST_CELL_BYTES, limits.cells));
        // A starting size and no bound: shared strings can make the texts longer than the part,
        // and the string then grows.
        m_sheet.texts.reserve(std::min(part_bytes, limits.text_bytes));
    }

    void visit(XmlReader& reader, XmlReader::Node node)
    {
        using Node = XmlReader::Node;
        if (m_in_cell) {
            visit_cell(reader, node);
            return;
        }
        if (!is_start(node))
            return;
        auto name = reader.local_name();
        if (name == "row") {
            std::optional<std::uint32_t> number;
            reader.for_each_attribute([&](std::string_view attribute, std::string_view value) {
                if (attribute == "r")
                    number = parse_number(value);
            });
            // A row without a usable number follows the one before it: after r="5", m_row is 4 and
            // m_next_row 5, so a bare <row> becomes row 6 of the sheet.
            m_row = number && *number >= 1 && *number <= MAX_ROW ? *number - 1 : m_next_row;
            m_next_row = m_row + 1;
            m_next_column = 0;
        } else if (name == "c") {
            std::optional<CellPlace> place;
            CellType type = CellType::Number;
            reader.for_each_attribute([&](std::string_view attribute, std::string_view value) {
                if (attribute == "r")
                    place = parse_reference(value);
                else if (attribute == "t")
                    type = cell_type(value);
            });
            // A cell without a reference follows the one before it.
            m_cell.reset(place ? *place : CellPlace { m_row, m_next_column }, type);
            // Counts on from the cell's actual place: after C1 the next cell without a reference
            // lands in column 3, which is D.
            m_next_column = m_cell.place.column + 1;
            // An empty <c/> has no end tag, so entering the cell state for it would swallow the
            // cells that follow.
            m_in_cell = node == Node::StartElement;
        }
    }

    Result<SheetCells> finish()
    {
        // The cells were dropped when the limit was passed, so without this test the sheet would
        // look like an empty one.
        if (m_too_large)
            return too_large();
        auto& cells = m_sheet.cells;
        auto before = [](SheetCell const& a, SheetCell const& b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        };
        // A sheet already in order is spared the sort. The sort has to be stable: cells at one
        // place must stay in the order they were read, or the last one could not be told below.
        if (!std::is_sorted(cells.begin(), cells.end(), before))
            std::stable_sort(cells.begin(), cells.end(), before);
        // A place written twice keeps its last cell.
        auto same_place = [](SheetCell const& a, SheetCell const& b) { return a.row == b.row && a.column == b.column; };
        if (std::adjacent_find(cells.begin(), cells.end(), same_place) != cells.end()) {
            std::vector<SheetCell> unique;
            for (auto const& cell : cells) {
                if (!unique.empty() && same_place(unique.back(), cell))
                    unique.back() = cell;
                else
                    unique.push_back(cell);
            }
            // Only the cell records change. The text of a replaced cell stays in texts with
            // nothing pointing at it, so the other offsets still hold.
            cells = std::move(unique);
        }
        // Without cells there is no front or back to take, and the range stays all zero.
        if (cells.empty())
            return std::move(m_sheet);
        // After the sort the first and last cells give the rows, but the columns need a look at
        // each cell. B3 and D5 give first_row 2 and rows 4 - 2 + 1 = 3, first_column 1 and columns
        // 3 - 1 + 1 = 3, a span of 9.
        m_sheet.first_row = cells.front().row;
        m_sheet.first_column = MAX_COLUMN;
        std::uint32_t last_column = 0;
        for (auto const& cell : cells) {
            m_sheet.first_column = std::min(m_sheet.first_column, cell.column);
            last_column = std::max(last_column, cell.column);
        }
        m_sheet.rows = cells.back().row - m_sheet.first_row + 1;
        m_sheet.columns = last_column - m_sheet.first_column + 1;
        // finish_cell limits the number of cells, but two cells can span far more: A1 and
        // XFD1048576 make a range of over 17 billion.
        if (m_sheet.span() > m_limits.cells)
            return too_large();
        return std::move(m_sheet);
    }

private:
    void visit_cell(XmlReader& reader, XmlReader::Node node)
    {
        using Node = XmlReader::Node;
        // Inside <is> the nodes belong to m_inline until its end tag, so no element name in there
        // is taken for one of the cell's own.
        if (m_in_inline) {
            if (node == Node::EndElement && reader.local_name() == "is") {
                m_in_inline = false;
                m_cell.inline_text = m_inline.take();
            } else {
                m_inline.visit(reader, node);
            }
            return;
        }
        if (m_in_value && is_text(node)) {
            m_cell.value += reader.value();
            return;
        }
        // Text outside <v>, such as the formula in <f>, is not part of the value.
        if (node == Node::Text || node == Node::Whitespace)
            return;
        auto name = reader.local_name();
        // Reached by start tag, end tag and <v/> alike: the flag goes on at <v>, off at </v>, and
        // stays off for <v/>, which has no end tag.
        if (name == "v") {
            m_cell.has_value = true;
            m_in_value = node == Node::StartElement;
        } else if (name == "is" && is_start(node)) {
            m_cell.has_inline = true;
            m_in_inline = node == Node::StartElement;
        } else if (name == "c" && node == Node::EndElement) {
            finish_cell();
        }
    }

    Error too_large() const
    {
        return Error { fmt::format("{}the sheet spans more than {} cells or {} bytes of text", XLSX_ERROR,
            m_limits.cells, m_limits.text_bytes) };
    }

    // Keeps the cell's text, unless the sheet has passed a limit already: no
    // more cells than the range may span (each has a place of its own), no
    // more text than allowed.
    void finish_cell()
    {
        m_in_cell = m_in_value = false;
        auto value = cell_value(m_cell, m_shared);
        // Past a limit the rest of the part is still parsed but nothing is kept, so malformed XML
        // further on is reported instead of the limit.
        if (value.kind == SpreadsheetCell::Kind::Empty || m_too_large)
            return;
        auto& texts = m_sheet.texts;
        auto offset = texts.size();
        // A cell's text is never shorter than the text it is written from.
        bool fits = m_sheet.cells.size() < m_limits.cells && offset + value.text.size() <= m_limits.text_bytes;
        if (fits)
            append_cell_text(texts, value);
        // Both tests are needed: the first stops a huge text before it is copied, the second
        // catches one that grew past the limit while being written.
        if (!fits || texts.size() > m_limits.text_bytes) {
            m_too_large = true;
            m_sheet = {};
            return;
        }
        // The text is named by offset and length because texts can move in memory as it grows,
        // which would leave views dangling.
        m_sheet.cells.push_back({ m_cell.place.row, m_cell.place.column, static_cast<std::uint32_t>(offset),
            static_cast<std::uint32_t>(texts.size() - offset) });
    }

    // Borrowed: the strings must outlive the reader.
    std::vector<std::string> const& m_shared;
    SheetLimits m_limits;
    SheetCells m_sheet;
    bool m_too_large = false;
    PendingCell m_cell;
    RichText m_inline;
    bool m_in_cell = false;
    bool m_in_value = false;
    bool m_in_inline = false;
    std::uint32_t m_row = 0;
    std::uint32_t m_next_row = 0;
    std::uint32_t m_next_column = 0;
};

}

XlsxWorkbook::XlsxWorkbook(ZipArchive zip)
    : m_zip(std::move(zip))
{
}

Result<XlsxWorkbook> XlsxWorkbook::open(std::filesystem::path const& path, InflateLimits limits)
{
    XlsxWorkbook workbook(KESMOR_TRY(ZipArchive::open(path, XLSX_ERRORS, limits)));
    KESMOR_TRY(workbook.read_parts());
    return workbook;
}

// The workbook, its relationships and the shared strings, in one pass over
// the archive in whatever order they are stored.
Result<void> XlsxWorkbook::read_parts()
{
    // Optional, to tell a missing workbook part, which is an error, from a workbook that lists no
    // sheets.
    std::optional<std::vector<WorkbookSheet>> sheets;
    std::map<std::string, std::string, std::less<>> relationships;
    while (auto name = KESMOR_TRY(m_zip.next_entry())) {
        auto part = lower_ascii(*name);
        if (part == WORKBOOK_PART)
            sheets = KESMOR_TRY(read_workbook(m_zip));
        else if (part == WORKBOOK_RELATIONSHIPS_PART)
            relationships = KESMOR_TRY(read_relationships(m_zip));
        else if (part == SHARED_STRINGS_PART)
            m_shared_strings = KESMOR_TRY(read_shared_strings(m_zip));
    }
    if (!sheets)
        return Error { fmt::format("{}the workbook has no part {}", XLSX_ERROR, WORKBOOK_PART) };
    // Joined only after the pass, because the relationships may be stored behind the workbook.
    // Each round adds one part and one name, so an index means the same sheet in both vectors.
    for (auto& sheet : *sheets) {
        auto found = relationships.find(sheet.relationship);
        // An unknown relationship does not fail the opening; the empty part name makes read_sheet
        // fail for this sheet alone.
        m_sheet_parts.push_back(found == relationships.end() ? std::string() : found->second);
        m_sheet_names.push_back(std::move(sheet.name));
    }
    return {};
}

Result<SheetCells> XlsxWorkbook::read_sheet(std::size_t index, SheetLimits limits)
{
    // An index past the last sheet throws std::out_of_range and does not come back as an Error.
    auto const& part = m_sheet_parts.at(index);
    if (part.empty())
        return Error { fmt::format("{}the sheet has no part", XLSX_ERROR) };
    // read_parts or an earlier read_sheet has moved the archive on, so each call searches from its
    // start.
    KESMOR_TRY(m_zip.rewind());
    while (auto name = KESMOR_TRY(m_zip.next_entry())) {
        if (lower_ascii(*name) != part)
            continue;
        SheetReader sheet(m_shared_strings, limits, m_zip.entry_size_hint());
        KESMOR_TRY(parse_entry(m_zip, [&](XmlReader& reader, XmlReader::Node node) { sheet.visit(reader, node); }));
        return sheet.finish();
    }
    return Error { fmt::format("{}the part {} is missing", XLSX_ERROR, part) };
}

}

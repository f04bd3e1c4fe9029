#pragma once
// Static helpers over the Xerces-C DOM parser, used by every XML reader of
// the suite. Wide text is UTF-16 (XMLCh is char16_t); narrow text is UTF-8.
//
// Reading a file: LoadXml, take the document element from the parser, fetch
// each wanted element with GetElementsByTagName and read it with
// GetNodeIntValue / GetNodeStringValue, or read GetAttribute. An element
// that occurs more than once reads as missing.
#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Orvane {

class XmlUtils {
public:
    XmlUtils() = delete;

    using Parser = xercesc::XercesDOMParser;
    // Gives the parser back when its document is no longer read: the
    // document goes, the parser is kept for the next load (making one costs
    // more than parsing a small file).
    struct ParserRelease {
        void operator()(Parser* parser) const noexcept;
    };
    using ParserPtr = std::unique_ptr<Parser, ParserRelease>;

    // Prepares the parser's platform layer once per process (thread-safe;
    // every other function here calls it). False when it failed.
    static bool Initialize(std::u16string* error = nullptr);

    // Parses the file: read whole first (platform/file_read.h: a plain file
    // only, never waiting, at most `maxBytes`), then parsed from memory.
    // Returns the parser, which owns the document, or null with the error
    // text set (why the file was not read; the parser's message;
    // "Unexpected Exception" for anything else). External entities and DTDs
    // are not fetched.
    static constexpr std::size_t kMaxFileBytes = 16u << 20;
    static ParserPtr LoadXml(std::u16string_view path, std::u16string& error, std::size_t maxBytes = kMaxFileBytes);
    static ParserPtr LoadXml(std::string_view path, std::string& error, std::size_t maxBytes = kMaxFileBytes);
    // Parses a document held in memory.
    static ParserPtr LoadXmlFromMemory(std::span<const std::byte> data, std::u16string& error);
    static ParserPtr LoadXmlFromMemory(std::string_view data, std::string& error);

    // The element's descendant elements with that tag name (null for a null element).
    static xercesc::DOMNodeList* GetElementsByTagName(const xercesc::DOMElement* element, std::u16string_view tag);
    static xercesc::DOMNodeList* GetElementsByTagName(const xercesc::DOMElement* element, std::string_view tag);

    // The attribute's value; empty when it is absent.
    static std::u16string GetAttribute(const xercesc::DOMElement* element, std::u16string_view name);
    static std::string GetAttribute(const xercesc::DOMElement* element, std::string_view name);

    // The element's whole text: its text and CDATA, and the text of its
    // entity references and child elements, in document order, without
    // comments or processing instructions. False when it holds no text node
    // at all (an empty element). The narrow form always assigns its output
    // (empty on failure); the wide form leaves it alone on failure.
    static bool GetElementText(const xercesc::DOMNode* element, std::u16string& text);
    static bool GetElementText(const xercesc::DOMNode* element, std::string& text);

    // False unless the list holds exactly one node with text
    // (GetElementText); then that text and true. The narrow form always
    // assigns its output (empty on failure); the wide form leaves it alone on
    // failure.
    static bool GetNodeStringValue(const xercesc::DOMNodeList* list, std::u16string& value);
    static bool GetNodeStringValue(const xercesc::DOMNodeList* list, std::string& value);

    // Integer text read as C's "%i" does: decimal, 0x hexadecimal, leading 0
    // octal, optional sign, leading blanks skipped. False under the same
    // conditions as GetNodeStringValue. Text that does not begin with a
    // number still gives true but leaves `value` unchanged, so callers keep
    // their defaults.
    static bool GetNodeIntValue(const xercesc::DOMNodeList* list, int& value);
    // The same on one node's own value (false when it has none).
    static bool GetNodeIntValue(const xercesc::DOMNode* node, int& value);

    // Reads "%i" text; false when it does not begin with a number.
    static bool ParseInt(std::string_view text, int& value);

    // Every element below a root (not the root itself), by tag name, in
    // document order, found by one walk of the tree. GetElementsByTagName
    // walks the whole tree again for each name (and each step of that walk
    // costs several type checks inside the parser library), so a reader of
    // many simple elements looks them up here instead.
    class ElementIndex {
    public:
        explicit ElementIndex(const xercesc::DOMElement* root);
        // The elements of that tag name (none: empty).
        std::span<const xercesc::DOMElement* const> Get(std::u16string_view tag) const;
        std::span<const xercesc::DOMElement* const> Get(std::string_view tag) const;
        // As GetNodeStringValue: false unless exactly one element has the
        // name and it has text (GetElementText); then that text and true.
        bool Text(std::u16string_view tag, std::u16string& value) const;
        bool Text(std::string_view tag, std::string& value) const;

    private:
        struct Entry {
            std::u16string tag;
            std::vector<const xercesc::DOMElement*> elements;
        };
        std::vector<Entry> entries_; // sorted by tag
    };

    // UTF-8 <-> UTF-16 conversions at the suite's boundaries (invalid input
    // becomes U+FFFD).
    static std::u16string Widen(std::string_view utf8);
    static std::string Narrow(std::u16string_view utf16);
};

} // namespace Orvane

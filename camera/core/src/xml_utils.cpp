#include "camera/xml_utils.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>

#include "platform/file_read.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace Orvane {

namespace {

using xercesc::XMLPlatformUtils;

struct PlatformState {
    std::once_flag once;
    bool ok = false;
    std::u16string error;
};

PlatformState& platformState()
{
    static PlatformState state;
    return state;
}

std::u16string toU16(const XMLCh* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

// The default error handler throws on errors and fatal errors; it keeps no
// state, so one serves every parser.
xercesc::HandlerBase& errorHandler()
{
    static xercesc::HandlerBase handler;
    return handler;
}

xercesc::SecurityManager& securityManager()
{
    static xercesc::SecurityManager manager;
    return manager;
}

// Parsers given back, ready for the next load; a few suffice (loads seldom
// overlap). Never destroyed: the pool lives as long as the process, and the
// parsers with it.
struct ParserPool {
    std::mutex lock;
    std::vector<xercesc::XercesDOMParser*> idle;
    static constexpr std::size_t kMaxIdle = 4;
};

ParserPool& parserPool()
{
    static ParserPool* pool = new ParserPool;
    return *pool;
}

XmlUtils::ParserPtr makeParser()
{
    {
        ParserPool& pool = parserPool();
        std::lock_guard hold(pool.lock);
        if (!pool.idle.empty()) {
            XmlUtils::ParserPtr parser(pool.idle.back());
            pool.idle.pop_back();
            return parser;
        }
    }
    XmlUtils::ParserPtr parser(new xercesc::XercesDOMParser);
    parser->setErrorHandler(&errorHandler());
    // Local files only: never fetch a DTD or an external entity, and bound
    // entity expansion. These settings stay with the parser when it is reused.
    parser->setLoadExternalDTD(false);
    parser->setDisableDefaultEntityResolution(true);
    parser->setSecurityManager(&securityManager());
    return parser;
}

template <class ParseFn>
XmlUtils::ParserPtr parseWith(ParseFn&& parse, std::u16string& error)
{
    error.clear();
    if (!XmlUtils::Initialize(&error))
        return nullptr;
    XmlUtils::ParserPtr parser;
    // A parse that failed leaves its parser to be deleted, not reused.
    struct Discard {
        XmlUtils::ParserPtr& parser;
        bool keep = false;
        ~Discard()
        {
            if (!keep)
                delete parser.release();
        }
    } discard{parser};
    try {
        parser = makeParser();
        parse(*parser);
        discard.keep = true;
        return parser;
    } catch (const xercesc::SAXException& e) {
        error = toU16(e.getMessage());
    } catch (const xercesc::XMLException& e) {
        error = toU16(e.getMessage());
    } catch (const xercesc::DOMException& e) {
        error = toU16(e.getMessage());
    } catch (...) {
        error = u"Unexpected Exception";
    }
    if (error.empty())
        error = u"Unexpected Exception";
    return nullptr;
}

// The only node of a one-node list, or null.
const xercesc::DOMNode* singleNode(const xercesc::DOMNodeList* list)
{
    if (list == nullptr || list->getLength() != 1)
        return nullptr;
    return list->item(0);
}

// The whole text of the one node of the list; false when the list does not
// hold exactly one node or it has no text.
bool textOf(const xercesc::DOMNodeList* list, std::u16string& text)
{
    const xercesc::DOMNode* node = singleNode(list);
    return node != nullptr && XmlUtils::GetElementText(node, text);
}

} // namespace

void XmlUtils::ParserRelease::operator()(Parser* parser) const noexcept
{
    if (parser == nullptr)
        return;
    try {
        // The documents it made go now; the parser waits for the next load.
        parser->resetDocumentPool();
        ParserPool& pool = parserPool();
        std::lock_guard hold(pool.lock);
        if (pool.idle.size() < ParserPool::kMaxIdle) {
            pool.idle.push_back(parser);
            return;
        }
    } catch (...) {
    }
    delete parser;
}

bool XmlUtils::Initialize(std::u16string* error)
{
    PlatformState& state = platformState();
    std::call_once(state.once, [&state] {
        try {
            XMLPlatformUtils::Initialize();
            state.ok = true;
        } catch (const xercesc::XMLException& e) {
            state.error = toU16(e.getMessage());
        } catch (...) {
            state.error = u"Unexpected Exception";
        }
        if (!state.ok && state.error.empty())
            state.error = u"Unexpected Exception";
    });
    if (!state.ok && error != nullptr)
        *error = state.error;
    return state.ok;
}

XmlUtils::ParserPtr XmlUtils::LoadXml(std::u16string_view path, std::u16string& error, std::size_t maxBytes)
{
    // The parser never opens the file itself: the file is read (only when it
    // is a plain file, never waiting) and the parser given its bytes, under
    // the file's name.
    const std::u16string name(path);
    std::vector<std::uint8_t> bytes;
    std::string why;
    if (!platform::files::ReadFileLimited(std::filesystem::path(name), maxBytes, bytes, why)) {
        error = Widen(why);
        return nullptr;
    }
    return parseWith(
        [&](Parser& p) {
            xercesc::MemBufInputSource source(bytes.data(), bytes.size(), name.c_str(), false);
            p.parse(source);
        },
        error);
}

XmlUtils::ParserPtr XmlUtils::LoadXml(std::string_view path, std::string& error, std::size_t maxBytes)
{
    std::u16string wideError;
    ParserPtr parser = LoadXml(Widen(path), wideError, maxBytes);
    error = Narrow(wideError);
    return parser;
}

XmlUtils::ParserPtr XmlUtils::LoadXmlFromMemory(std::span<const std::byte> data, std::u16string& error)
{
    return parseWith(
        [&](Parser& p) {
            xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(data.data()), data.size(),
                                              u"memory", false);
            p.parse(source);
        },
        error);
}

XmlUtils::ParserPtr XmlUtils::LoadXmlFromMemory(std::string_view data, std::string& error)
{
    std::u16string wideError;
    ParserPtr parser = LoadXmlFromMemory(std::as_bytes(std::span<const char>(data.data(), data.size())), wideError);
    error = Narrow(wideError);
    return parser;
}

xercesc::DOMNodeList* XmlUtils::GetElementsByTagName(const xercesc::DOMElement* element, std::u16string_view tag)
{
    if (element == nullptr)
        return nullptr;
    const std::u16string name(tag);
    return element->getElementsByTagName(name.c_str());
}

xercesc::DOMNodeList* XmlUtils::GetElementsByTagName(const xercesc::DOMElement* element, std::string_view tag)
{
    return GetElementsByTagName(element, std::u16string_view(Widen(tag)));
}

std::u16string XmlUtils::GetAttribute(const xercesc::DOMElement* element, std::u16string_view name)
{
    if (element == nullptr)
        return {};
    const std::u16string attribute(name);
    return toU16(element->getAttribute(attribute.c_str()));
}

std::string XmlUtils::GetAttribute(const xercesc::DOMElement* element, std::string_view name)
{
    return Narrow(GetAttribute(element, std::u16string_view(Widen(name))));
}

bool XmlUtils::GetElementText(const xercesc::DOMNode* element, std::u16string& text)
{
    using xercesc::DOMNode;
    if (element == nullptr)
        return false;
    // Every Text and CDATA node below the element, in document order: through
    // entity references (the text they stand for) and child elements, past
    // comments and processing instructions. A walk, not a recursion: the
    // nesting of a document is the sender's to choose.
    std::u16string out;
    bool found = false;
    const DOMNode* n = element->getFirstChild();
    while (n != nullptr) {
        const auto type = n->getNodeType();
        if (type == DOMNode::TEXT_NODE || type == DOMNode::CDATA_SECTION_NODE) {
            if (const XMLCh* v = n->getNodeValue())
                out += v;
            found = true;
        } else if ((type == DOMNode::ELEMENT_NODE || type == DOMNode::ENTITY_REFERENCE_NODE) &&
                   n->getFirstChild() != nullptr) {
            n = n->getFirstChild();
            continue;
        }
        while (n != element && n->getNextSibling() == nullptr)
            n = n->getParentNode();
        n = n == element ? nullptr : n->getNextSibling();
    }
    if (!found)
        return false;
    text = std::move(out);
    return true;
}

bool XmlUtils::GetElementText(const xercesc::DOMNode* element, std::string& text)
{
    std::u16string wide;
    const bool found = GetElementText(element, wide);
    text = found ? Narrow(wide) : std::string();
    return found;
}

bool XmlUtils::GetNodeStringValue(const xercesc::DOMNodeList* list, std::u16string& value)
{
    return textOf(list, value);
}

bool XmlUtils::GetNodeStringValue(const xercesc::DOMNodeList* list, std::string& value)
{
    std::u16string text;
    const bool found = textOf(list, text);
    value = found ? Narrow(text) : std::string();
    return found;
}

bool XmlUtils::GetNodeIntValue(const xercesc::DOMNodeList* list, int& value)
{
    std::u16string text;
    if (!textOf(list, text))
        return false;
    ParseInt(Narrow(text), value);
    return true;
}

bool XmlUtils::GetNodeIntValue(const xercesc::DOMNode* node, int& value)
{
    if (node == nullptr)
        return false;
    const XMLCh* text = node->getNodeValue();
    if (text == nullptr)
        return false;
    ParseInt(Narrow(text), value);
    return true;
}

XmlUtils::ElementIndex::ElementIndex(const xercesc::DOMElement* root)
{
    if (root == nullptr)
        return;
    // Pre-order over first child and next sibling, with the way back up on
    // a stack of its own: no recursion however deep the document, and none
    // of the parent look-ups that make the parser's own walk slow.
    std::vector<std::pair<std::u16string_view, const xercesc::DOMElement*>> found;
    std::vector<const xercesc::DOMNode*> parents;
    const xercesc::DOMNode* node = root->getFirstChild();
    while (node != nullptr) {
        if (node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE) {
            const auto* element = static_cast<const xercesc::DOMElement*>(node);
            found.emplace_back(std::u16string_view(element->getTagName()), element);
            if (const xercesc::DOMNode* child = node->getFirstChild()) {
                parents.push_back(node);
                node = child;
                continue;
            }
        }
        for (;;) {
            if (const xercesc::DOMNode* next = node->getNextSibling()) {
                node = next;
                break;
            }
            if (parents.empty()) {
                node = nullptr;
                break;
            }
            node = parents.back();
            parents.pop_back();
        }
    }
    // By tag, document order kept within a tag.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [tag, element] : found) {
        if (entries_.empty() || entries_.back().tag != tag)
            entries_.push_back({std::u16string(tag), {}});
        entries_.back().elements.push_back(element);
    }
}

std::span<const xercesc::DOMElement* const> XmlUtils::ElementIndex::Get(std::u16string_view tag) const
{
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), tag,
                                     [](const Entry& e, std::u16string_view t) { return e.tag < t; });
    if (it == entries_.end() || it->tag != tag)
        return {};
    return it->elements;
}

std::span<const xercesc::DOMElement* const> XmlUtils::ElementIndex::Get(std::string_view tag) const
{
    return Get(std::u16string_view(Widen(tag)));
}

bool XmlUtils::ElementIndex::Text(std::u16string_view tag, std::u16string& value) const
{
    const auto elements = Get(tag);
    return elements.size() == 1 && GetElementText(elements[0], value);
}

bool XmlUtils::ElementIndex::Text(std::string_view tag, std::string& value) const
{
    std::u16string wide;
    const bool found = Text(std::u16string_view(Widen(tag)), wide);
    value = found ? Narrow(wide) : std::string();
    return found;
}

bool XmlUtils::ParseInt(std::string_view text, int& value)
{
    // strtoll with base 0 reads exactly what "%i" reads; the result is cut
    // to int as scanf stores it.
    const std::string s(text);
    const char* begin = s.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(begin, &end, 0);
    if (end == begin)
        return false;
    value = static_cast<int>(static_cast<unsigned long long>(v) & 0xFFFFFFFFull);
    return true;
}

std::u16string XmlUtils::Widen(std::string_view utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        char32_t cp = 0xFFFD;
        unsigned char c = *p;
        int extra = 0;
        char32_t minimum = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
            minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
            minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
            minimum = 0x10000;
        } else {
            extra = -1;
        }
        ++p;
        if (extra < 0) {
            cp = 0xFFFD;
        } else if (extra > 0) {
            bool good = end - p >= extra;
            for (int i = 0; good && i < extra; ++i)
                good = (p[i] & 0xC0) == 0x80;
            if (good) {
                for (int i = 0; i < extra; ++i)
                    cp = (cp << 6) | (p[i] & 0x3F);
                p += extra;
                if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                    cp = 0xFFFD;
            } else {
                cp = 0xFFFD;
                while (p < end && (*p & 0xC0) == 0x80)
                    ++p;
            }
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string XmlUtils::Narrow(std::u16string_view utf16)
{
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace Orvane

// Our tree against libxml2's on well-formed documents: the camera answers and
// a generated set with namespaces, both quote styles, entities, CDATA,
// comments, instructions and mixed content.
//
// Where the model reads text differently by design, our side is brought to
// libxml2's form before comparing: character references are kept as written
// (decoded here), text nodes after a child are kept raw (unescaped here),
// line ends are kept as read (normalised here), and attribute values keep
// their literal blanks (normalised here). Only a space ends an element name
// for the model: a name that holds a tab or a line break is split here as a
// reader that takes any blank would split it. Attribute values in the
// generated set never hold a literal ">", which ends a tag for the model, and
// two CDATA sections never follow each other (libxml2 joins them).
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <utility>

#include "common/text.h"
#include "tests/support/process.h"
#include "xml/xml_document.h"
#include "tests/support/build_paths.h"

using namespace zorvane;

namespace {

// Empty text counts as blank, because all_of over no characters holds. The libxml2 walk uses this
// to drop text nodes that hold only spaces, tabs and line ends.
bool Blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// A CR LF pair and a lone CR each become one LF: "a\r\nb\rc" gives "a\nb\nc". Skipping the LF that
// follows a CR keeps a pair from giving two line ends.
std::string LineEnds(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Digits after "&#" are read as base 10, and after "&#x" as base 16, up to the first ";" that
// follows. The code point is then appended as UTF-8. An "&#" with no later ";" is copied as
// written.
std::string DecodeCharRefs(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 2, "&#") == 0) {
      const size_t semi = s.find(';', i);
      if (semi != std::string::npos) {
        // Only a lowercase "x" selects hex. The offset of 3 or 2 skips "&#x" or "&#".
        const bool hex = s[i + 2] == 'x';
        AppendUtf8(out, static_cast<char32_t>(
                            std::stoul(s.substr(i + (hex ? 3 : 2), semi - i - (hex ? 3 : 2)),
                                       nullptr, hex ? 16 : 10)));
        // Setting i to the ";" lets the loop's ++i resume on the character after the reference.
        i = semi;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Tab, LF and CR are each replaced by one space, so the length never changes. Callers run this
// before DecodeCharRefs, so a line end written as "&#10;" survives as a line end, while a literal
// one becomes a space.
std::string AttrBlanks(std::string s) {
  std::replace_if(
      s.begin(), s.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return s;
}

// ---- canonical text of libxml2's tree ----------------------------------------

std::string QName(const xmlChar* name, xmlNs* ns) {
  // If name is null, building the std::string from it is undefined. libxml2 nodes reached here
  // carry a name.
  std::string n = reinterpret_cast<const char*>(name);
  // The prefix is added only when the namespace has one. A name in the default namespace stays
  // bare, and prefix "s" with name "Body" gives "s:Body".
  return ns && ns->prefix ? reinterpret_cast<const char*>(ns->prefix) + (":" + n) : n;
}

// xmlNodeGetContent returns a heap string that the caller must release with xmlFree. A null result
// becomes "". For an attribute node, the result is its value text.
std::string Content(xmlNode* node) {
  xmlChar* c = xmlNodeGetContent(node);
  std::string text = c ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return text;
}

// Each stack entry is a cursor on one sibling chain. A null cursor means the chain is done: the
// entry is popped, "/E" closes the parent element, and the parent's cursor moves to its next
// sibling. The bottom entry holds the document's top-level nodes, so its end emits no "/E".
void CanonLibxml(xmlNode* first, std::string& out) {
  // Explicit stack of sibling cursors, closing elements on the way back.
  std::vector<std::pair<xmlNode*, bool>> stack{{first, false}};
  while (!stack.empty()) {
    // node and closing are references into the vector. The element branch pushes and then
    // continues at once, so they are not used after a reallocation.
    auto& [node, closing] = stack.back();
    if (!node) {
      stack.pop_back();
      if (!stack.empty()) {
        out += "/E\n";
        stack.back().first = stack.back().first->next;
      }
      continue;
    }
    (void)closing;
    switch (node->type) {
      case XML_ELEMENT_NODE: {
        out += "E " + QName(node->name, node->ns) + "\n";
        std::vector<std::string> attrs;
        for (xmlNs* ns = node->nsDef; ns; ns = ns->next) {
          attrs.push_back((ns->prefix
                               ? "xmlns:" + std::string(reinterpret_cast<const char*>(ns->prefix))
                               : "xmlns") +
                          "=" + reinterpret_cast<const char*>(ns->href));
        }
        for (xmlAttr* a = node->properties; a; a = a->next) {
          attrs.push_back(QName(a->name, a->ns) + "=" + Content(reinterpret_cast<xmlNode*>(a)));
        }
        // Sorting makes the text independent of attribute order and of where namespace
        // declarations sit. OurTree sorts its side the same way.
        std::sort(attrs.begin(), attrs.end());
        for (const auto& a : attrs) out += " @" + a + "\n";
        xmlNode* child = node->children;
        // Only a text node that comes first becomes " T ", which matches the model keeping text
        // before the first child in the element's own Text.
        if (child && child->type == XML_TEXT_NODE) {
          if (!Blank(Content(child))) out += " T " + Content(child) + "\n";
          child = child->next;
        }
        stack.push_back({child, false});
        continue;
      }
      case XML_TEXT_NODE:
        if (!Blank(Content(node))) out += "X " + Content(node) + "\n";
        break;
      case XML_CDATA_SECTION_NODE:
        out += "D " + Content(node) + "\n";
        break;
      case XML_COMMENT_NODE:
        out += "C " + Content(node) + "\n";
        break;
      case XML_PI_NODE:
        out += "P " + std::string(reinterpret_cast<const char*>(node->name)) + " " + Content(node) +
               "\n";
        break;
      // Any other node type adds nothing to the canonical text.
      default:
        break;
    }
    node = node->next;
  }
}

std::string LibxmlTree(const std::string& text, bool& wellFormed) {
  // XML_PARSE_NONET forbids network fetches, and the two quiet flags keep libxml2 from printing
  // problems. A null result is taken to mean the text is not well-formed.
  xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "doc.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  wellFormed = doc != nullptr;
  std::string out;
  if (doc) {
    // doc->children also holds the comments and instructions before and after the root, so these
    // are compared too.
    CanonLibxml(doc->children, out);
    xmlFreeDoc(doc);
  }
  return out;
}

// ---- the same canonical text of our tree ---------------------------------------

std::string OurTree(const std::string& text) {
  TXmlDocument doc;
  doc.SetXml(text);
  std::string out;
  // Entries pair a node list with the next index to read. An exhausted list is popped and closes
  // its element with "/E", except the bottom document list.
  std::vector<std::pair<const TXmlNodeList*, size_t>> stack{{&doc.ChildNodes(), 0}};
  while (!stack.empty()) {
    // list and index refer into the vector. The push at the end of the element case is followed
    // only by break, so neither is touched after a reallocation.
    auto& [list, index] = stack.back();
    if (index >= list->Count()) {
      stack.pop_back();
      if (!stack.empty()) out += "/E\n";
      continue;
    }
    // The index moves past the node before the switch, so an element's entry already points at its
    // next sibling when its children are pushed.
    const TXmlNode& node = list->Get(index++);
    switch (node.NodeType) {
      case TXmlNodeType::ntElement: {
        std::string name = node.Name;
        TXmlAttributeList extra;
        // The model ends a name only at a space. Anything after the first tab, CR or LF in Name is
        // therefore handed to ParseAttributes as attribute text, and the name is cut there.
        if (const size_t blank = name.find_first_of("\t\r\n"); blank != std::string::npos) {
          doc.ParseAttributes(name.substr(blank + 1), extra);
          name.resize(blank);
        }
        out += "E " + name + "\n";
        std::vector<std::string> attrs;
        // std::as_const gives both pointers the same const type, which the braced list needs in
        // order to deduce one element type.
        for (const TXmlAttributeList* list : {&std::as_const(extra), &node.AttributeList}) {
          for (size_t i = 0; i < list->Count(); ++i) {
            const TXmlAttribute& a = (*list)[i];
            attrs.push_back(a.Name + "=" + DecodeCharRefs(AttrBlanks(a.Value())));
          }
        }
        std::sort(attrs.begin(), attrs.end());
        for (const auto& a : attrs) out += " @" + a + "\n";
        // Only an empty Text is skipped here.
        if (!node.Text.empty()) out += " T " + LineEnds(DecodeCharRefs(node.Text)) + "\n";
        stack.push_back({&node.ChildNodes, 0});
        break;
      }
      case TXmlNodeType::ntText:
        // Text after a child is kept raw, so entities are unescaped first, then character
        // references are decoded, then line ends are normalised.
        out += "X " + LineEnds(DecodeCharRefs(TXmlDocument::Unescape(node.Text))) + "\n";
        break;
      case TXmlNodeType::ntCData:
        out += "D " + LineEnds(node.Text) + "\n";
        break;
      case TXmlNodeType::ntComment:
        out += "C " + LineEnds(node.Text) + "\n";
        break;
      case TXmlNodeType::ntProcessingInstr: {
        // The first Name.size() characters of Text are skipped as the target, and std::min keeps
        // substr in range for a shorter Text. Leading blanks are then stripped, and all-blank
        // content becomes empty.
        std::string content = node.Text.substr(std::min(node.Text.size(), node.Name.size()));
        content.erase(0, content.find_first_not_of(" \t\r\n") == std::string::npos
                             ? content.size()
                             : content.find_first_not_of(" \t\r\n"));
        out += "P " + node.Name + " " + LineEnds(content) + "\n";
        break;
      }
      default:
        break;
    }
  }
  return out;
}

// ---- generated documents ------------------------------------------------------

class Generator {
 public:
  // A fixed seed makes the sequence of documents the same on every run.
  explicit Generator(unsigned seed) : FRandom(seed) {}

  std::string Document() {
    std::string text;
    if (Chance(2))
      text += Chance(2) ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" : "<?xml version='1.0'?>";
    if (Chance(4)) text += "<!-- " + Words(3) + " -->\n";
    text += Element(0, true);
    if (Chance(4)) text += "\n<?after " + Words(2) + "?>";
    return text;
  }

 private:
  // Returns true with chance 1 in n, so n must be at least 1.
  bool Chance(int n) { return std::uniform_int_distribution<int>(0, n - 1)(FRandom) == 0; }
  template <size_t N>
  const char* Pick(const char* const (&items)[N]) {
    return items[std::uniform_int_distribution<size_t>(0, N - 1)(FRandom)];
  }

  // Words are joined by single spaces. Entries mix predefined entities, character references, a
  // literal ">" in text, a tab, a line break and multibyte UTF-8.
  std::string Words(int n) {
    static const char* const kWords[] = {
        "камера",  "profile",     "H264",          "1920x1080",  "a > b",
        "x&amp;y", "&lt;tag&gt;", "&quot;q&quot;", "it&apos;s",  "&#65;&#x42;",
        "😀",       "tab\there",   "line\nbreak",   "  padded  ", "0"};
    std::string text;
    for (int i = 0; i < n; ++i) text += std::string(i ? " " : "") + Pick(kWords);
    return text;
  }

  std::string AttrValue(char quote) {
    static const char* const kValues[] = {"1",
                                          "camera one",
                                          "&amp;&lt;&gt;",
                                          "Ж",
                                          "&#10;",
                                          "a\tb",
                                          "",
                                          "http://h/onvif/device_service",
                                          "p:token"};
    std::string v = Pick(kValues);
    // The other quote character may appear literally, since it cannot close the value. The same
    // quote character appears only as an entity, on the next line.
    v += quote == '"' ? (Chance(3) ? "'" : "") : (Chance(3) ? "\"" : "");
    v += quote == '"' ? (Chance(4) ? "&quot;" : "") : (Chance(4) ? "&apos;" : "");
    return v;
  }

  std::string Element(int depth, bool root) {
    static const char* const kNames[] = {"a",   "item", "s:Body", "tt:Profile",
                                         "x-y", "n.1",  "Камера", "tds:Uri"};
    static const char* const kAttrs[] = {"token", "fixed", "s:mustUnderstand", "Name",
                                         "w",     "h",     "tt:type"};
    const std::string name = Pick(kNames);
    std::string text = "<" + name;
    // The root binds the s, tt and tds prefixes, so every prefixed name below it is declared.
    if (root) text += " xmlns:s=\"urn:s\" xmlns:tt='urn:tt' xmlns:tds=\"urn:tds\"";
    if (Chance(3)) text += " xmlns=\"urn:default\"";
    std::vector<std::string> used;
    // Between 0 and 3 draws are made. A name that was already used is skipped rather than redrawn,
    // so no attribute repeats and fewer may be added.
    for (int i = std::uniform_int_distribution<int>(0, 3)(FRandom); i > 0; --i) {
      const std::string attr = Pick(kAttrs);
      if (std::find(used.begin(), used.end(), attr) != used.end()) continue;
      used.push_back(attr);
      const char quote = Chance(2) ? '"' : '\'';
      text += " " + attr + (Chance(4) ? " = " : "=") + quote + AttrValue(quote) + quote;
    }
    // The depth > 4 test stops recursion at depth 5. An empty element is written either
    // self-closing or as an open-close pair.
    if (depth > 4 || Chance(5)) return text + (Chance(2) ? "/>" : "></" + name + ">");
    text += ">";
    const int parts = std::uniform_int_distribution<int>(0, 5)(FRandom);
    int last = -1;
    for (int i = 0; i < parts; ++i) {
      int kind = std::uniform_int_distribution<int>(0, 6)(FRandom);
      // Replacing a second CDATA in a row with a comment keeps sections from touching.
      if (kind == 2 && last == 2) kind = 3;
      last = kind;
      switch (kind) {
        case 0:
        case 1:
          text += Words(2);
          break;
        case 2:
          // The space in "]] >" keeps that text from ending the section.
          text += "<![CDATA[" + std::string(Chance(2) ? "<raw> & ]] >" : "") + Words(1) + "]]>";
          break;
        case 3:
          text += "<!--" + Words(2) + "-->";
          break;
        case 4:
          // This adds a line break and indentation, which gives text that holds only blanks.
          text += "\n" + std::string(static_cast<size_t>(depth * 2 + 2), ' ');
          break;
        case 5:
          text += "<?pi-" + std::to_string(depth) + " " + Words(1) + "?>";
          break;
        default:
          text += Element(depth + 1, false);
      }
    }
    // A final child element is always added, so every element that takes content ends with a child
    // element.
    text += Element(depth + 1, false);
    return text + "</" + name + ">";
  }

  std::mt19937 FRandom;
};

// Empty when equal, else the first line where the two trees part.
std::string FirstDifference(const std::string& ours, const std::string& theirs) {
  if (ours == theirs) return "";
  std::istringstream a(ours), b(theirs);
  std::string x, y;
  // Reading stops at the first line that differs or where one side ends early. "trees differ"
  // covers texts such as "a\n" and "a", which are unequal yet yield identical lines.
  for (int line = 1;; ++line) {
    const bool moreA = static_cast<bool>(std::getline(a, x));
    const bool moreB = static_cast<bool>(std::getline(b, y));
    if (!moreA && !moreB) return "trees differ";
    if (x != y || moreA != moreB) {
      return "line " + std::to_string(line) + ": ours [" + (moreA ? x : "(end)") + "] libxml2 [" +
             (moreB ? y : "(end)") + "]";
    }
  }
}

}  // namespace

// Files that libxml2 rejects are skipped and not counted. More than 150 answers must actually be
// compared.
TEST(XmlDifferentialTest, CameraAnswers) {
  const std::filesystem::path dir = ZORVANE_SAMPLES_DIR;
  ASSERT_TRUE(std::filesystem::exists(dir)) << "no camera answers at " << dir;
  size_t compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".xml") continue;
    const std::string text = zorvane::testing::ReadFile(entry.path());
    bool wellFormed = false;
    const std::string expected = LibxmlTree(text, wellFormed);
    if (!wellFormed) continue;
    EXPECT_EQ(FirstDifference(OurTree(text), expected), "") << entry.path().filename();
    ++compared;
  }
  EXPECT_GT(compared, 150u);
}

TEST(XmlDifferentialTest, GeneratedDocuments) {
  // Every generated document must be well-formed to libxml2. The first failure stops the test and
  // prints that document.
  Generator generator(20261210);
  for (int i = 0; i < 500; ++i) {
    const std::string text = generator.Document();
    bool wellFormed = false;
    const std::string expected = LibxmlTree(text, wellFormed);
    ASSERT_TRUE(wellFormed) << text;
    ASSERT_EQ(FirstDifference(OurTree(text), expected), "") << text;
  }
}

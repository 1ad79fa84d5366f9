// Every real camera answer loads, and the values the ONVIF client reads are
// where a standards-following reader finds them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "tests/support/checks.h"
#include "xml/xml_document.h"
#include "tests/support/build_paths.h"

using namespace zorvane;
using zorvane::testing::UnescapeLine;

namespace {

constexpr TXmlNodeType ntElement = TXmlNodeType::ntElement;

// Returns the part after the first colon, so a prefixed name such as "tt:Profiles" gives
// "Profiles"; a name without a colon comes back whole, because npos plus one wraps to zero.
std::string LocalName(const std::string& name) {
  return name.substr(name.find(':') + 1);
}

// Follows a path of the manifest from the document element; the text found,
// or "\0" (backslash, zero) when an element on the way is missing.
std::string Resolve(const TXmlDocument& doc, const std::string& path) {
  // A path is read step by step: "@attr" ends at an attribute, "#name" ends at the count of
  // element children so named, "*" ends at the local name of the first element child, and
  // "name[k]" steps into the k-th match, counted from 0 (no bracket means the first).
  const TXmlNode* node = doc.DocumentElement();
  if (!node) return "(no document element)";
  if (path.empty()) return LocalName(node->Name);
  std::stringstream parts(path);
  for (std::string part; std::getline(parts, part, '/');) {
    if (part == "*") {
      const TXmlNode* first = nullptr;
      for (size_t i = 0; i < node->ChildNodes.Count() && !first; ++i) {
        if (node->ChildNodes.Get(i).NodeType == ntElement) first = &node->ChildNodes.Get(i);
      }
      return first ? LocalName(first->Name) : "\\0";
    }
    if (part[0] == '@')
      return node->HasAttribute(part.substr(1)) ? node->GetAttr(part.substr(1)) : "\\0";
    if (part[0] == '#') return std::to_string(node->FindNodes(part.substr(1), {ntElement}).size());
    size_t index = 0;
    if (const size_t bracket = part.find('['); bracket != std::string::npos) {
      // For "Profiles[2]" this reads 2, since stoul stops at the closing bracket, and the part
      // becomes "Profiles".
      index = std::stoul(part.substr(bracket + 1));
      part.resize(bracket);
    }
    const auto found = node->FindNodes(part, {ntElement});
    // A missing step gives the same "\0" marker as a missing attribute, so the manifest can state
    // absence as an expected value.
    if (index >= found.size()) return "\\0";
    node = found[index];
  }
  return node->Text;
}

}  // namespace

TEST(XmlSamplesTest, EveryAnswerLoads) {
  const std::filesystem::path dir = ZORVANE_SAMPLES_DIR;
  ASSERT_TRUE(std::filesystem::exists(dir)) << "no camera answers at " << dir;
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".xml" && ext != ".html") continue;
    SCOPED_TRACE(entry.path().filename().string());
    TXmlDocument doc;
    ASSERT_NO_THROW(doc.LoadFromFile(entry.path().string(), 4096));
    EXPECT_GT(doc.ChildNodes().Count(), 0u);
    ++count;
  }
  // Keeps the test from passing with nothing checked when the folder of answers is empty or points
  // elsewhere.
  EXPECT_GT(count, 150u);
}

TEST(XmlSamplesTest, ValuesAreFoundWhereTheClientLooks) {
  const std::string manifest = ZORVANE_SAMPLES_MANIFEST;
  std::ifstream in(manifest);
  ASSERT_TRUE(!manifest.empty() && in) << "no reference readings of the camera answers";
  std::map<std::string, std::unique_ptr<TXmlDocument>> docs;
  size_t checked = 0;
  for (std::string line; std::getline(in, line);) {
    // Each manifest line is file, tab, path, tab, expected value, the last possibly escaped.
    const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    const std::string file = line.substr(0, tab1);
    const std::string path = line.substr(tab1 + 1, tab2 - tab1 - 1);
    const std::string expected = UnescapeLine(line.substr(tab2 + 1));
    // Documents are cached per file name, so a file with many manifest lines is parsed once.
    auto& doc = docs[file];
    if (!doc) {
      doc = std::make_unique<TXmlDocument>();
      doc->LoadFromFile(std::string(ZORVANE_SAMPLES_DIR) + "/" + file, 4096);
    }
    // A "#load" line only makes the file be loaded; it checks no value and is not counted.
    if (path == "#load") continue;
    EXPECT_EQ(Resolve(*doc, path), expected) << file << " " << path;
    ++checked;
  }
  EXPECT_GT(checked, 1000u);
}

#pragma once
// The skin's text table ("values/layoutex.xml"): texts keyed by section and key joined with a
// backslash ("SnapTree\WorkIdle", "GPL\AppName"). The file is our own small XML form:
//
//   <TextTable>
//     <Section name="SnapTree">
//       <Text key="WorkIdle" value="Ready"/>
//     </Section>
//   </TextTable>
//
// Values keep their printf placeholders and their "\r" / "\n" escapes as written; XML entities
// (&amp; &lt; &gt; &quot; &apos; &#N; &#xN;) are decoded. Read-only once parsed.
#include <map>
#include <optional>
#include <string>
#include <string_view>

class TextTable {
 public:
  // Parses the table; on malformed XML returns false with `error` telling where, and keeps
  // nothing.
  bool Parse(std::string_view xml, std::string* error = nullptr);

  // The text of "Section\Key", or nullptr when the table lacks it.
  const char* Find(std::string_view key) const;
  // The text read as a number (decimal, or hex with 0x); nullopt when missing or not a number.
  std::optional<long long> FindNumber(std::string_view key) const;

  size_t size() const { return texts_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> texts_;
};

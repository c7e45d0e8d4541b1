// Reading options, and how the time to parse XML grows with the document.

#include <map>
#include <mutex>

#include "compare.h"
#include "props/props.h"
#include "props/xml/reader.h"

namespace drevo::bench {
namespace {

constexpr size_t kMegabyte = 1'000'000;

std::u16string MakeDocument(std::u16string_view element, size_t characters) {
  std::u16string xml = u"<root>";
  while (xml.size() < characters) xml += element;
  return xml + u"</root>";
}

/// One document of 10 MB against ten of 1 MB, all kept to the end: a speed of 1 is linear growth.
void ParseXmlGrowth(benchmark::State& state, std::u16string_view element) {
  const auto parse = [](const std::u16string& xml, int times) {
    std::vector<XMLNodePtr> trees;
    for (int i = 0; i < times; ++i) ParseXml(trees.emplace_back(CreateNode(u"root")), xml);
  };
  const std::u16string small = MakeDocument(element, kMegabyte);
  const std::u16string large = MakeDocument(element, 10 * kMegabyte);
  Compare(
      state, [&] { parse(large, 1); }, [&] { parse(small, 10); });
}
BENCHMARK_CAPTURE(ParseXmlGrowth, Timeline, u"<S t=\"1234567890\" d=\"96256\" r=\"2\"/>\n\t")->Iterations(5);
BENCHMARK_CAPTURE(ParseXmlGrowth, Text, u"it's &amp; <![CDATA[a < b's]]><!-- note --> more text ")->Iterations(5);

/// A thousand reads of an option among forty, against a locked std::map that holds it as a number.
void ReadOption(benchmark::State& state) {
  constexpr int kReads = 1000;
  constexpr std::u16string_view kOption = u"decoder.quicksync";
  const XMLNodePtr props = CreateNode(u"m-props");
  std::map<std::u16string, int, std::less<>> map;
  for (char16_t i = 0; i < 40; ++i) {
    const std::u16string name(i == 20 ? kOption : u"decoder.option" + std::u16string(1 + i / 20, u'a' + i % 20));
    Set(props, name, 1);
    map[name] = 1;
  }
  std::mutex mutex;
  const auto readTree = [&] {
    for (int i = 0; i < kReads; ++i) benchmark::DoNotOptimize(Get(props, kOption, 0));
  };
  const auto readMap = [&] {
    for (int i = 0; i < kReads; ++i) {
      const std::scoped_lock lock(mutex);
      benchmark::DoNotOptimize(map.find(kOption)->second);
    }
  };
  Compare(state, readTree, readMap);
}
BENCHMARK(ReadOption);

}  // namespace
}  // namespace drevo::bench

/*
 * Prints two plain-text views of a loaded plug-in to standard output. printList() collects the
 * parameters as rows of text, measures the columns and only then prints, followed by the programs;
 * the Origin decides how a program is marked. printInfo() reads mostly the raw effect record, one
 * field to a line.
 */
#include "tools/render/views.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/render/settings.h"

namespace render {

void printList(PluginHost& plugin, const Origin& origin) {
  const Description& description = plugin.description();
  // Four characters packed into one number, the first in the top byte: 0x41424344 prints as
  // 'ABCD'. Unsigned, so the shifts bring in no sign bits.
  const auto id = static_cast<uint32_t>(plugin.uniqueId());
  std::printf("%s by %s, version %d, id '%c%c%c%c'\n\n", plugin.effectName().c_str(), plugin.vendor().c_str(),
              plugin.vendorVersion(), static_cast<char>(id >> 24), static_cast<char>(id >> 16),
              static_cast<char>(id >> 8), static_cast<char>(id));

  struct Row {
    std::string cells[7];
  };
  std::vector<Row> rows;
  // The headings are a row like the others, so the width pass below counts them too.
  rows.push_back(Row{{"#", "id", "name", "kind", "range", "unit", "value"}});
  for (const ParamInfo& p : description.params) {
    std::string range;
    if (!p.choices.empty()) {
      // Choices a, b and c become "a | b | c"; a parameter without choices shows its limits
      // instead.
      for (std::size_t i = 0; i < p.choices.size(); ++i) range += (i == 0 ? "" : " | ") + p.choices[i];
    } else {
      char text[64];
      std::snprintf(text, sizeof text, "%g to %g", p.min, p.max);
      range = text;
    }
    rows.push_back(Row{{std::to_string(p.index), p.id, plugin.paramName(p.index), p.kind, range,
                        plugin.paramLabel(p.index), shownValue(plugin, p)}});
  }
  std::size_t widths[7] = {};
  for (const Row& r : rows) {
    for (int c = 0; c < 7; ++c) widths[c] = std::max(widths[c], r.cells[c].size());
  }
  for (const Row& r : rows) {
    std::string line;
    for (int c = 0; c < 7; ++c) {
      std::string cell = r.cells[c];
      // Numbers are aligned right, so with width 2 a 7 becomes " 7". The last column is not
      // padded, which keeps trailing spaces off the line.
      if (c == 0) cell.insert(0, widths[0] - cell.size(), ' ');
      else if (c < 6) cell.resize(widths[c], ' ');
      line += cell + (c < 6 ? "  " : "");
    }
    std::printf("%s\n", line.c_str());
  }

  std::printf("\nprograms\n");
  // A restored state leaves the selected program as it was, so only a
  // program that holds exactly these values is named.
  const int32_t current = origin.closest ? -1 : plugin.currentProgram();
  // At most one of current and same is set; -1 matches no program, as i starts at 0.
  const int32_t same = origin.closest ? programHoldingValues(plugin) : -1;
  for (int32_t i = 0; i < plugin.numPrograms(); ++i) {
    const char* note = i == current ? "  (current)" : i == same ? "  (holds the values of the state)" : "";
    // Uses the width of the parameter numbers, so both lists line up at the left.
    std::printf("%*d  %s%s\n", static_cast<int>(widths[0]), i, plugin.programName(i).c_str(), note);
  }
  // Without a matching program no line above carries a note, so the source of the values is named
  // here.
  if (origin.closest && same < 0) {
    std::printf("\nthe values are those of %s; no factory program holds them\n", origin.stateFile.c_str());
  }
}

void printInfo(PluginHost& plugin) {
  const AEffect& e = plugin.record();
  // Signed here, so each shifted byte is masked with 0xff to drop copies of the sign bit.
  const int32_t id = e.uniqueID;
  std::printf("plug-in          %s\n", plugin.path().c_str());
  // The size of the record as this tool was built with it, not a figure the plug-in reports.
  std::printf("record size      %zu bytes\n", sizeof(AEffect));
  std::printf("magic            0x%08x\n", static_cast<unsigned>(e.magic));
  std::printf("name             %s\n", plugin.effectName().c_str());
  std::printf("vendor           %s\n", plugin.vendor().c_str());
  std::printf("uniqueID         '%c%c%c%c'\n", (id >> 24) & 0xff, (id >> 16) & 0xff, (id >> 8) & 0xff, id & 0xff);
  std::printf("version          %d\n", e.version);
  std::printf("parameters       %d\n", e.numParams);
  std::printf("programs         %d\n", e.numPrograms);
  std::printf("inputs/outputs   %d/%d\n", e.numInputs, e.numOutputs);
  std::printf("flags            %d\n", e.flags);
  std::printf("initialDelay     %d\n", e.initialDelay);
  std::printf("tail             %d samples\n", plugin.tailSize());
  std::printf("processReplacing %s\n", e.processReplacing != nullptr ? "yes" : "no");
  std::printf("processDouble    %s\n", e.processDoubleReplacing != nullptr ? "yes" : "no");
}

}  // namespace render

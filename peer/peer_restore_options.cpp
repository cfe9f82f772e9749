/*
 * Collects "TYPE:NAME=VALUE" texts into settings grouped by TYPE, and later sets each group as one
 * option in an options document. Every accepted text leaves its TYPE with one to four pairs, and
 * applying the settings relies on that count to pick a call. The settings live in one object
 * shared by the whole process.
 */
#include "peer/peer_restore_options.h"

#include "ods++/client/y_ent_ods_vam_object.h"

namespace {

// The default case of PeerRestoreApplyOptions reads exactly this many pairs, so the two must
// change together.
constexpr size_t kMostNames = 4;

}  // namespace

bool PeerRestoreAddOption(PeerRestoreSettings* settings, const std::string& text) {
  const size_t colon = text.find(':');
  // The search starts at the colon, so VALUE may itself hold ':' and '=': "T:N=a=b:c" gives T, N
  // and "a=b:c".
  const size_t equals = text.find('=', colon == std::string::npos ? 0 : colon);
  if (colon == std::string::npos || colon == 0 || equals == std::string::npos ||
      equals == colon + 1)
    return false;
  const std::string type = text.substr(0, colon);
  const std::string name = text.substr(colon + 1, equals - colon - 1);
  const std::string value = text.substr(equals + 1);
  auto option = settings->options.begin();
  while (option != settings->options.end() && option->first != type) ++option;
  if (option == settings->options.end()) option = settings->options.insert(option, {type, {}});
  for (auto& pair : option->second)
    if (pair.first == name) {
      pair.second = value;
      return true;
    }
  // This is tested after the search for NAME, so a repeated NAME still replaces its value when the
  // TYPE is full.
  if (option->second.size() == kMostNames) return false;
  option->second.emplace_back(name, value);
  return true;
}

TQ::YString PeerRestoreApplyOptions(const PeerRestoreSettings& settings, const TQ::YString& xml) {
  using ODS::YEntOdsVamObject;
  TQ::YString result = xml;
  for (const auto& [type, pairs] : settings.options) {
    std::vector<TQ::YString> texts;
    for (const auto& [name, value] : pairs) {
      texts.emplace_back(name.c_str());
      texts.emplace_back(value.c_str());
    }
    const TQ::YString kind(type.c_str());
    switch (pairs.size()) {
      case 1:
        result = YEntOdsVamObject::OptionsXml_SetOption(result, kind, texts[0], texts[1]);
        break;
      case 2:
        result = YEntOdsVamObject::OptionsXml_SetOption(result, kind, texts[0], texts[1], texts[2],
                                                        texts[3]);
        break;
      case 3:
        result = YEntOdsVamObject::OptionsXml_SetOption(result, kind, texts[0], texts[1], texts[2],
                                                        texts[3], texts[4], texts[5]);
        break;
      default:
        result = YEntOdsVamObject::OptionsXml_SetOption(result, kind, texts[0], texts[1], texts[2],
                                                        texts[3], texts[4], texts[5], texts[6],
                                                        texts[7]);
        break;
    }
  }
  return result;
}

PeerRestoreSettings& PeerRestoreCurrentSettings() {
  static PeerRestoreSettings settings;
  return settings;
}

//
// The words the web pages show for the driver's settings: the PPD's own
// texts (the option table's), as a strings file PAPPL's pages read.
//
#include "web_labels.h"

#include <set>
#include <string>
#include <string_view>

#include "ppd_options.h"

namespace {

class StringsFile {
 public:
  void Add(std::string_view key, std::string_view text)
  {
    if (!keys_.insert(std::string(key)).second)
      return;  // one text a key: the first model's
    Quoted(key);
    text_ += " = ";
    Quoted(text);
    text_ += ";\n";
  }
  const std::string &text() const { return text_; }

 private:
  void Quoted(std::string_view value)
  {
    text_ += '"';
    for (const char c : value) {
      if (c == '"' || c == '\\')
        text_ += '\\';
      text_ += c;
    }
    text_ += '"';
  }
  std::set<std::string> keys_;
  std::string text_;
};

// The PPD's words for a settings value key of an option.
std::string_view TextOf(std::string_view keyword, std::string_view valueKey)
{
  const PpdOptionMap *option = FindPpdOption(keyword);
  const PpdChoiceMap *choice = option != nullptr ? FindChoiceOfValueKey(*option, valueKey) : nullptr;
  return choice != nullptr ? choice->text : valueKey;
}

void AddKeywords(StringsFile &strings, std::string_view attribute, std::string_view keyword,
                 std::span<const IppKeyword> table)
{
  for (const IppKeyword &entry : table)
    strings.Add(std::string(attribute) + "." + std::string(entry.ipp), TextOf(keyword, entry.key));
}

}  // namespace

std::string WebLabelsText(const DriverCatalog &catalog)
{
  StringsFile strings;
  for (const VendorSetting &setting : VendorSettings()) {
    strings.Add(setting.name, setting.label);
    if (setting.kind == VendorKind::kKeyword)
      AddKeywords(strings, setting.name, setting.keyword, setting.keywords);
  }
  AddKeywords(strings, "media-type", "MediaType", MediaTypeKeywords());
  AddKeywords(strings, "media-source", "InputSlot", MediaSourceKeywords());
  for (const IppKeyword &bin : OutputBinKeywords()) {
    const OutputBinChoice *choice = FindOutputBinChoice(bin.key);
    strings.Add("output-bin." + std::string(bin.ipp), choice != nullptr ? choice->text : bin.key);
  }
  for (const ModelDriver &driver : catalog.drivers) {
    for (const ModelMedia &media : ReadModelMedia(driver.model))
      strings.Add("media." + media.pwgName, media.text);
  }
  return strings.text();
}

// The words become the web pages' own, but the strings file is not served:
// PAPPL 1.3.1 answers each Get-Printer-Attributes of a system that serves
// one with one more printer-strings-languages-supported attribute, kept in
// the printer's attributes, so they repeat (IPP Everywhere's checks fail on
// it) and grow without end. Clients lose only printer-strings-uri, whose
// vendor words no driverless client shows in its dialog anyway.
void AddWebLabels(pappl_system_t *system, const std::string &strings)
{
  // Our English words in every language PAPPL 1.3.1 ships strings for, so
  // that a browser in German sees "Toner save", not "toner-save".
  for (const char *language : {"en", "de", "es", "fr", "it", "ja", "pl"}) {
    const std::string path = std::string("/") + language + ".strings";
    papplSystemAddStringsData(system, path.c_str(), language, strings.c_str());
    papplSystemRemoveResource(system, path.c_str());
  }
}

// The catalogues on Windows, under Wine: the "locale" folder beside the
// program, which the build fills from po/ as the installer will; LANG as
// on Linux, else the language of the user's Windows; and a catalogue that
// cannot be read said so.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/own_directory.h"
#include "catalogue/catalogue.h"

namespace kalimbor::testing {
namespace {

using catalogue::Catalogue;

// LANG for one test, through the C library's environment, which getenv
// reads.
class Lang {
 public:
  explicit Lang(const char* value) { _putenv_s("LANG", value); }
  Lang(const Lang&) = delete;
  Lang& operator=(const Lang&) = delete;
  ~Lang() { _putenv_s("LANG", ""); }
};

TEST(CatalogueWin32Test, TheLocaleFolderBesideTheProgramAndNoOther) {
  const std::optional<std::string> own = base::OwnDirectory();
  ASSERT_TRUE(own);
  EXPECT_EQ(catalogue::DirectoriesBesideExecutable(), (std::vector<std::string>{*own + "\\locale"}));
}

TEST(CatalogueWin32Test, LangChoosesTheLanguageAsOnLinux) {
  {
    const Lang slovak("sk_SK.UTF-8");
    Catalogue texts(catalogue::SettingsFromEnvironment());
    EXPECT_EQ(texts.Translate("default", "Unable to open com port"),
              "Nepodarilo sa otvori\xC5\xA5 s\xC3\xA9riov\xC3\xBD port");
    EXPECT_EQ(texts.Translate("cport", "Error"), "Chyba");
  }
  {
    const Lang english("C");
    Catalogue texts(catalogue::SettingsFromEnvironment());
    EXPECT_EQ(texts.Translate("default", "Unable to open com port"), "Unable to open com port");
  }
}

TEST(CatalogueWin32Test, WithoutLangTheLanguageOfWindows) {
  const Lang unset("");
  const std::string language = catalogue::LanguageFromEnvironment();
  EXPECT_FALSE(language.empty());
  EXPECT_EQ(language.find('-'), std::string::npos) << language << ": written as gettext writes it";
  EXPECT_FALSE(catalogue::LanguageCode(language).empty()) << language;
}

TEST(CatalogueWin32Test, ACatalogueThatCannotBeReadIsSaidSo) {
  const std::optional<std::string> own = base::OwnDirectory();
  ASSERT_TRUE(own);
  // A folder in the catalogue's place.
  const std::string folder = *own + R"(\locale\cs\LC_MESSAGES\default.mo)";
  for (const std::string& part : {*own + R"(\locale\cs)", *own + R"(\locale\cs\LC_MESSAGES)", folder}) {
    ::CreateDirectoryA(part.c_str(), nullptr);
  }
  const Lang czech("cs_CZ.UTF-8");
  Catalogue texts(catalogue::SettingsFromEnvironment());
  try {
    texts.Translate("default", "Error");
    ADD_FAILURE() << "a folder read as a catalogue";
  } catch (const catalogue::CatalogueError& e) {
    EXPECT_NE(std::string(e.what()).find("it is not a regular file"), std::string::npos) << e.what();
  }
  ::RemoveDirectoryA(folder.c_str());
}

}  // namespace
}  // namespace kalimbor::testing

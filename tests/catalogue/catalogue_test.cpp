// The catalogue layer: the language code and where it comes from, the
// search for a domain's file, what a broken file does, which domains the
// texts go through, and the check that keeps a translation from changing a
// text's conversions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "runtime/units.h"
#include "serial/comport_texts.h"
#include "support/catalogue_support.h"

namespace kalimbor::testing {
namespace {

using catalogue::BuiltIn;
using catalogue::Catalogue;
using catalogue::CatalogueError;
using catalogue::Settings;
using Paths = std::vector<std::string>;

// The probe of most tests below: getting kOpen back means that no translation was used, getting
// kTranslatedOpen that sk_default.po was.
constexpr std::string_view kOpen = "Unable to open com port";
constexpr std::string_view kTranslatedOpen = "Port sa nepodarilo otvoriť";

TEST(LanguageCode, CutAtTheFirstFullStopAndCheckedAsOnePathComponent) {
  // The cut is at the full stop and nowhere else, so "sr_RS.UTF-8@latin" loses its modifier while
  // "sr_RS@latin" keeps it. 64 characters is the longest code taken; 65 are among the hostile
  // values.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"sk_SK.UTF-8", "sk_SK"},
      {"sk_SK", "sk_SK"},
      {"sk", "sk"},
      {"sr_RS.UTF-8@latin", "sr_RS"},
      {"sr_RS@latin", "sr_RS@latin"},
      {"zh-Hant_TW", "zh-Hant_TW"},
      {"", ""},
      {"C", "C"},  // a language code like any other: locale/C/ may hold catalogues
      {"C.UTF-8", "C"},
      {"POSIX", "POSIX"},
      {std::string(64, 'a'), std::string(64, 'a')},
  };
  for (const auto& [raw, code] : table) EXPECT_EQ(catalogue::LanguageCode(raw), code) << raw;
}

// Values that would reach outside the catalogue directory, or into a
// directory of a name nobody gave, if they were taken as a path.
const std::vector<std::string>& HostileLanguages() {
  // The last value is given with its length of 5, because a plain literal would end at the NUL and
  // become the good code "sk". "../../tmp/x" is cut at its first full stop and leaves nothing,
  // while "sk/../.." still has its slash after the cut and is refused for it.
  static const std::vector<std::string> values = {
      "../../tmp/x",
      "sk/../..",
      "sk/",
      "/tmp/x",
      "sk_SK\n",
      "sk\\..\\x",
      "sk SK",
      "sk%s%n",
      "sk*",
      "\xc5\xa1k",
      std::string(65, 'a'),
      std::string(100000, 'a'),
      std::string("sk\0SK", 5),
  };
  return values;
}

TEST(LanguageCode, HostileValuesNameNoDirectory) {
  for (const std::string& raw : HostileLanguages()) {
    // Only the first 20 characters are printed, as one value is 100000 long, and PrintToString
    // makes the control bytes visible.
    EXPECT_EQ(catalogue::LanguageCode(raw), "") << ::testing::PrintToString(raw.substr(0, 20));
  }
}

class LanguageFromEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): tests run on one thread
    const char* in_force = std::setlocale(LC_MESSAGES, nullptr);
    // Kept as a copy, because the string setlocale returns may be overwritten by the next call,
    // and the test makes several before TearDown needs it.
    saved_ = in_force != nullptr ? in_force : "C";
  }
  // NOLINTNEXTLINE(concurrency-mt-unsafe): tests run on one thread
  void TearDown() override { std::setlocale(LC_MESSAGES, saved_.c_str()); }

  // LC_ALL outranks LC_MESSAGES and LANG in the C library, so one set in the tester's own
  // environment would decide every case; it is held unset for the whole test.
  ScopedEnv lc_all_{"LC_ALL", std::nullopt};
  ScopedEnv lc_messages_{"LC_MESSAGES", std::nullopt};
  std::string saved_;
};

TEST_F(LanguageFromEnvironmentTest, LangWhenSetOtherwiseTheCLibrarysLocaleForMessages) {
  struct Case {
    std::optional<std::string> lang;
    std::optional<std::string> lc_messages;
    std::string language;
  };
  // An empty LANG counts like one that is not set: both go on to the locale the C library picks
  // from LC_MESSAGES. The value is expected raw, with its ".UTF-8" still on, since cutting is the
  // work of LanguageCode.
  const std::vector<Case> cases = {
      {"sk_SK.UTF-8", std::nullopt, "sk_SK.UTF-8"},
      // LANG wins even over the C library's own choice.
      {"sk_SK.UTF-8", "C.UTF-8", "sk_SK.UTF-8"},
      {std::nullopt, std::nullopt, "C"},
      {"", std::nullopt, "C"},
      {"", "C.UTF-8", "C.UTF-8"},
      {std::nullopt, "C.UTF-8", "C.UTF-8"},
      // A locale the C library does not have resolves to nothing.
      {"", "xx_NOWHERE.UTF-8", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang.value_or("(unset)") + " / " + c.lc_messages.value_or("(unset)"));
    const ScopedEnv lang("LANG", c.lang);
    const ScopedEnv lc_messages("LC_MESSAGES", c.lc_messages);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): tests run on one thread
    ASSERT_NE(std::setlocale(LC_MESSAGES, "C.utf8"), nullptr);
    // The locale in force is spelt "C.utf8", unlike any expected value, so returning it instead of
    // asking for the environment's locale would fail, and so would not putting it back afterwards.
    EXPECT_EQ(catalogue::LanguageFromEnvironment(), c.language);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): tests run on one thread
    EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "C.utf8") << "the locale in force is restored";
  }
}

// A catalogue directory to place catalogue files in.
class CatalogueTest : public ::testing::Test {
 protected:
  // The installed catalogue and the component's texts outlive a test. An empty catalogue goes in
  // first and the unit is started after it, since the start looks its texts up in the catalogue
  // then installed.
  void TearDown() override {
    catalogue::Install(Catalogue());
    serial::StartComPortUnit();
  }

  // Dir and Shared have the same layout as DirectoriesBesideExecutable returns for a program in
  // "app", with everything kept below the test's own root.
  [[nodiscard]] std::filesystem::path Dir() const { return root.path() / "app" / "locale"; }
  [[nodiscard]] std::filesystem::path Shared() const { return root.path() / "share" / "kalimbor" / "locale"; }

  // Returns the file's path, so that a test can compare it with what FilesRead reports.
  std::filesystem::path Place(const std::string& code, const std::string& domain, const std::string& po) {
    auto file = CataloguePath(Dir(), code, domain);
    Compile(PoFixture(po), file);
    return file;
  }

  std::filesystem::path PlaceBytes(const std::string& code, const std::string& domain,
                                   const std::vector<std::byte>& bytes) {
    auto file = CataloguePath(Dir(), code, domain);
    WriteBytes(file, bytes);
    return file;
  }

  // Searches Dir alone; a test that needs the shared directory too makes its Catalogue itself.
  [[nodiscard]] Catalogue For(const std::string& language) const { return Catalogue(Settings{language, {Dir()}}); }

  TempDir root;
};

TEST_F(CatalogueTest, CountryCodeFirstThenItsFirstTwoLetters) {
  struct Case {
    const char* language;
    std::vector<std::string> present;
    std::vector<std::string> read;  // codes whose file is read
  };
  // The full code is tried before its first two letters: with both present "sk_SK" is read and
  // "sk" is not opened. "sk_SK@euro" has no directory of its own and falls to "sk", but "cs_CZ"
  // must not pick up the Slovak file.
  const std::vector<Case> cases = {
      {"sk_SK.UTF-8", {"sk"}, {"sk"}},
      {"sk_SK.UTF-8", {"sk_SK", "sk"}, {"sk_SK"}},
      {"sk_SK@euro", {"sk"}, {"sk"}},
      {"sk", {"sk"}, {"sk"}},
      {"sk_SK", {}, {}},
      {"cs_CZ", {"sk"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language + ::testing::PrintToString(c.present));
    // Files of the case before would otherwise still be found.
    std::filesystem::remove_all(Dir());
    for (const std::string& code : c.present) Place(code, "default", "sk_default.po");
    // A new object for each case, because a catalogue remembers the outcome of its first search
    // for a domain.
    Catalogue catalogue = For(c.language);
    const bool translated = !c.read.empty();
    EXPECT_EQ(catalogue.Translate("default", kOpen), translated ? kTranslatedOpen : kOpen);
    Paths read;
    for (const std::string& code : c.read) read.push_back(CataloguePath(Dir(), code, "default"));
    EXPECT_EQ(catalogue.FilesRead(), read);
    // The first lookup was the search; later ones read nothing more.
    (void)catalogue.Translate("default", "Text");
    EXPECT_EQ(catalogue.FilesRead(), read);
  }
}

TEST_F(CatalogueTest, EachDirectoryCompletelyBeforeTheNext) {
  struct Case {
    std::vector<std::pair<bool, std::string>> present;  // beside the executable?, code
    std::optional<std::pair<bool, std::string>> read;
  };
  // The second case is the telling one: "sk" beside the executable wins over the closer match
  // "sk_SK" in the shared directory, so both codes are tried in one directory before the next is
  // looked at.
  const std::vector<Case> cases = {
      {{{true, "sk_SK"}, {false, "sk_SK"}}, std::pair{true, "sk_SK"}},
      {{{true, "sk"}, {false, "sk_SK"}}, std::pair{true, "sk"}},
      {{{false, "sk_SK"}, {false, "sk"}}, std::pair{false, "sk_SK"}},
      {{{false, "sk"}}, std::pair{false, "sk"}},
      {{}, std::nullopt},
  };
  const auto dir_of = [&](bool beside) { return beside ? Dir() : Shared(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.present));
    std::filesystem::remove_all(root.path());
    std::filesystem::create_directories(root.path());
    for (const auto& [beside, code] : c.present) {
      Compile(PoFixture("sk_default.po"), CataloguePath(dir_of(beside), code, "default"));
    }
    Catalogue catalogue(Settings{"sk_SK.UTF-8", {Dir(), Shared()}});
    EXPECT_EQ(catalogue.Translate("default", kOpen), c.read ? kTranslatedOpen : kOpen);
    Paths read;
    if (c.read) read.push_back(CataloguePath(dir_of(c.read->first), c.read->second, "default"));
    EXPECT_EQ(catalogue.FilesRead(), read);
  }

  // A broken file beside the executable is not skipped for a good shared one.
  std::filesystem::remove_all(root.path());
  Compile(PoFixture("sk_default.po"), CataloguePath(Shared(), "sk", "default"));
  // Ten bytes are fewer than the 28 of an MO header, so the file cannot be parsed. It is found
  // first and must throw, although a good one waits in Shared.
  PlaceBytes("sk", "default", std::vector<std::byte>(10));
  Catalogue catalogue(Settings{"sk", {Dir(), Shared()}});
  EXPECT_THROW((void)catalogue.Translate("default", kOpen), CatalogueError);
}

TEST(DirectoriesBesideExecutable, LocaleBesideItThenTheSharedDirectoryWithoutDotDot) {
  // /proc/self/exe links to the running binary. The shared directory is expected from the parent
  // of `bin`, so a path spelt with ".." would not compare equal even if it led to the same place.
  const std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(catalogue::DirectoriesBesideExecutable(),
            (Paths{bin / "locale", bin.parent_path() / "share" / "kalimbor" / "locale"}));
}

TEST_F(CatalogueTest, NoLanguageOrNoDirectoryReadsNothing) {
  for (const Settings& settings : {Settings{"", {Dir()}}, Settings{"sk", {}}, Settings{"sk", {std::filesystem::path()}},
                                   Settings{"sk", {root.path() / "missing" / "locale"}}}) {
    SCOPED_TRACE(settings.language + " in " + ::testing::PrintToString(settings.directories));
    // A good file is there in every round, so it is the settings alone that keep it from being
    // read.
    Place("sk", "default", "sk_default.po");
    Catalogue catalogue(settings);
    // Only the first settings pair Dir with an empty language; the others have a language and lack
    // a usable directory.
    if (settings.directories == Paths{Dir()}) {
      EXPECT_EQ(catalogue.Language(), "");
    }
    EXPECT_EQ(catalogue.Translate("default", kOpen), kOpen);
    catalogue.ResolveBuiltIns();
    EXPECT_EQ(catalogue.Text(BuiltIn::kOk), "OK");
    EXPECT_TRUE(catalogue.FilesRead().empty());
  }
}

TEST_F(CatalogueTest, HostileLanguageReadsNothingInsideOrOutside) {
  // Broken files wherever a value taken as a path would lead; reading any
  // of them would end in a CatalogueError.
  const std::vector<std::byte> broken(40, std::byte{0x41});
  for (const std::filesystem::path& file : {
           CataloguePath(Dir(), "sk", "default"),                     // the first two letters
           CataloguePath(Dir(), "aa", "default"),                     // of a long value
           Dir() / "LC_MESSAGES" / "default.mo",                      // an empty code
           root.path() / "app" / "LC_MESSAGES" / "default.mo",        // "sk/../.."
           root.path() / "tmp" / "x" / "LC_MESSAGES" / "default.mo",  // "../../tmp/x"
           CataloguePath(Dir(), "sk_SK\n", "default"),
           CataloguePath(root.path() / "tmp", "x", "default"),
       }) {
    WriteBytes(file, broken);
  }
  std::vector<std::string> values = HostileLanguages();
  values.push_back((root.path() / "tmp" / "x").string());
  for (const std::string& raw : values) {
    SCOPED_TRACE(::testing::PrintToString(raw.substr(0, 20)));
    // Both ways of reading are tried, a direct lookup in "default" and the built-in texts through
    // "cport" as well, as each domain has its own search.
    Catalogue catalogue = For(raw);
    EXPECT_NO_THROW({
      EXPECT_EQ(catalogue.Translate("default", kOpen), kOpen);
      catalogue.AddBuiltInDomain("cport");
      catalogue.ResolveBuiltIns();
    });
    EXPECT_TRUE(catalogue.FilesRead().empty());
  }
  // The planted files are there to be found by an honest code.
  EXPECT_THROW((void)For("sk_SK").Translate("default", kOpen), CatalogueError);
}

TEST_F(CatalogueTest, PresentButBrokenFileIsAFailureNamingItAndTheProblem) {
  // Compiled outside Dir, so the search cannot find it and clearing Dir for each case leaves it
  // alone.
  const auto good = [&] {
    const auto mo = root.path() / "good.mo";
    Compile(PoFixture("sk_default.po"), mo);
    return ReadBytes(mo);
  }();
  struct Case {
    const char* name;
    std::function<std::filesystem::path()> place;
    const char* problem;
  };
  const std::vector<Case> cases = {
      {"truncated",
       [&] {
         // 100 bytes hold the header of 28 and nine descriptors of 8, fewer than the file has
         // strings, so the table of originals is the first thing found cut.
         return PlaceBytes("sk", "default", {good.begin(), good.begin() + 100});
       },
       "is not valid: the table of original strings"},
      {"bad magic",
       [&] {
         auto bytes = good;
         bytes[0] = std::byte{0};
         return PlaceBytes("sk", "default", bytes);
       },
       "is not valid: the file does not start with the MO magic number"},
      {"empty", [&] { return PlaceBytes("sk", "default", {}); }, "is not valid: the file is shorter"},
      {"a directory",
       [&] {
         auto file = CataloguePath(Dir(), "sk", "default");
         // The directory is made at the place of the .mo file itself, so the name exists and only
         // its type is wrong.
         std::filesystem::create_directories(file);
         return file;
       },
       "cannot be read: it is not a regular file"},
      {"a FIFO, which must not block the start",
       [&] {
         auto file = CataloguePath(Dir(), "sk", "default");
         std::filesystem::create_directories(file.parent_path());
         // Opening a FIFO for reading normally waits for a writer, and none ever comes here; a
         // reader that did so would hang the test instead of failing it.
         EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
         return file;
       },
       "cannot be read: it is not a regular file"},
      {"broken under the country code, good under the language",
       [&] {
         Place("sk", "default", "sk_default.po");
         // The broken file of the full code ends the search; falling back to the good "sk" would
         // hide the damage.
         return PlaceBytes("sk_SK", "default", {good.begin(), good.begin() + 30});
       },
       "is not valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Dir());
    const std::filesystem::path file = c.place();
    Catalogue catalogue = For("sk_SK.UTF-8");
    try {
      (void)catalogue.Translate("default", kOpen);
      ADD_FAILURE() << "no failure";
    } catch (const CatalogueError& e) {
      const std::string what = e.what();
      // The space after the path makes sure that the message names the whole file and not a longer
      // path that begins the same.
      EXPECT_NE(what.find("the message catalogue " + file.string() + " "), std::string::npos) << what;
      EXPECT_NE(what.find(c.problem), std::string::npos) << what;
    }
  }
}

// The serial component's unit on an installed catalogue.
class ComponentTextsTest : public CatalogueTest {
 protected:
  // The order matters: the unit looks up its texts while it starts, so the catalogue has to be
  // installed before.
  void Start(const std::string& language) {
    catalogue::Install(For(language));
    serial::StartComPortUnit();
  }
};

TEST_F(ComponentTextsTest, FailureTextsGoThroughDefaultBuiltInTextsThroughDefaultThenCport) {
  const auto default_mo = Place("sk", "default", "sk_default.po");
  const auto cport_mo = Place("sk", "cport", "sk_cport.po");
  Start("sk_SK.UTF-8");
  // Refers to the installed catalogue and is no copy, so the files that ResolveBuiltIns reads
  // further down show in it.
  const Catalogue& current = catalogue::Current();
  EXPECT_EQ(current.BuiltInDomains(), (std::vector<std::string>{"default", "cport"}));
  EXPECT_EQ(current.FilesRead(), Paths{default_mo}) << "the unit's start looks up \"default\" only";

  EXPECT_EQ(serial::ComTextOf(serial::ComText::kUnableToOpen), kTranslatedOpen);
  // cport.mo has this one; the component's texts do not go through it.
  EXPECT_EQ(serial::ComTextOf(serial::ComText::kPurgeCommFailed), "PurgeComm function failed");
  EXPECT_EQ(serial::ComTextOf(serial::ComText::kSetupCommFailed), "SetupComm function failed") << "untranslated";
  // msgfmt leaves fuzzy entries out of the .mo file unless told otherwise, so the original text is
  // what remains.
  EXPECT_EQ(serial::ComTextOf(serial::ComText::kSetCommStateFailed), "SetCommState function failed") << "fuzzy";
  // Put together from two texts translated one by one, the failure and " (win error code: %d)",
  // with -2 put into the second.
  EXPECT_EQ(serial::ComMessage(serial::ComText::kUnableToOpen, -2),
            "Port sa nepodarilo otvoriť (kód chyby systému: -2)");

  catalogue::Current().ResolveBuiltIns();
  EXPECT_EQ(current.FilesRead(), (Paths{default_mo, cport_mo}));
  EXPECT_EQ(current.Text(BuiltIn::kOk), "Dobre");
  EXPECT_EQ(current.Text(BuiltIn::kApplicationError), "Chyba aplikácie");
  EXPECT_EQ(current.Text(BuiltIn::kRuntimeError), "Chyba behu %d: %s") << "from default";
  // The description is put in as it is, never read as a format.
  EXPECT_EQ(serial::ThreadCreationMessage("Resource %s%n%d temporarily unavailable"),
            "Vlákno sa nepodarilo vytvoriť: Resource %s%n%d temporarily unavailable");
}

TEST_F(ComponentTextsTest, BrokenCportFileIsFoundWhenTheBuiltInTextsAreResolved) {
  Place("sk", "default", "sk_default.po");
  const auto cport_mo = PlaceBytes("sk", "cport", std::vector<std::byte>(10));
  // The start succeeds because it reads "default" only; the ten broken bytes of cport.mo are not
  // touched until the built-in texts are resolved.
  Start("sk");
  EXPECT_THROW(catalogue::Current().ResolveBuiltIns(), CatalogueError);
  // Only what was read already is used for the failure's own box.
  const Catalogue& current = catalogue::Current();
  // After the failure the texts must still be there without another read: the runtime error comes
  // from "default", which was loaded, and OK stays in the original. TranslateLoaded must not try
  // cport.mo again, which would throw a second time.
  EXPECT_EQ(current.Text(BuiltIn::kRuntimeError), "Chyba behu %d: %s");
  EXPECT_EQ(current.Text(BuiltIn::kOk), "OK");
  EXPECT_EQ(current.TranslateLoaded("cport", "OK"), "OK");
}

TEST_F(ComponentTextsTest, TranslationWithOtherConversionsLeavesTheOriginal) {
  struct Case {
    const char* suffix;  // .po quoting
    std::string message;
  };
  const std::string original = "Unable to open com port (win error code: 5)";
  // A translation has to carry exactly one plain "%d". "%5d", "%1$d" and "%ld" also print a number
  // but are refused for being written differently, and so is a lone "%" at the end or before ")".
  // "%%" is no conversion and may be added freely.
  const std::vector<Case> cases = {
      {" (kód chyby: %d)", "Unable to open com port (kód chyby: 5)"},
      {" (kód chyby: %d, 100%%)", "Unable to open com port (kód chyby: 5, 100%)"},
      {" (kód chyby: %s)", original},
      {" (kód chyby: %d, %d)", original},
      {" (kód chyby: %s %d)", original},
      {" (kód chyby)", original},
      {" (kód chyby: %5d)", original},
      {" (kód chyby: %1$d)", original},
      {" (kód chyby: %ld)", original},
      {" (kód chyby: %n)", original},
      {" (kód chyby: %d%)", original},
      {" (kód chyby: %d %)", original},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    std::filesystem::remove_all(Dir());
    // This is the only entry, so "Unable to open com port" itself stays in the original and just
    // the suffix can change.
    CompileEntry(" (win error code: %d)", c.suffix, CataloguePath(Dir(), "sk", "default"));
    Start("sk");
    EXPECT_EQ(serial::ComMessage(serial::ComText::kUnableToOpen, 5), c.message);
  }

  // The same check for a built-in text's one "%s".
  for (const auto& [translation, shown] : std::vector<std::pair<const char*, std::string>>{
           {"Chyba vlákna: %s", "Chyba vlákna: EAGAIN"},
           {"Chyba vlákna: %d", "Thread creation error: EAGAIN"},
           {"Chyba vlákna: %s %s", "Thread creation error: EAGAIN"},
           {"Chyba vlákna", "Thread creation error: EAGAIN"},
       }) {
    SCOPED_TRACE(translation);
    std::filesystem::remove_all(Dir());
    // Placed in "cport" and not in "default", so the text is found only through the second domain
    // and only after ResolveBuiltIns.
    CompileEntry("Thread creation error: %s", translation, CataloguePath(Dir(), "sk", "cport"));
    Start("sk");
    catalogue::Current().ResolveBuiltIns();
    EXPECT_EQ(serial::ThreadCreationMessage("EAGAIN"), shown);
  }
}

TEST(MayTranslate, SameConversionsInTheSameOrderAndValidUtf8) {
  // "%%" is left out of the comparison on either side, so "100%% %d" may become "%d". Flags and
  // order count: "%-5s" is not "%5s", and "%s: %d" is not "%d: %s". The rows from "plain" on test
  // the encoding alone: a cut sequence, an overlong one, a surrogate, a value above U+10FFFF, and
  // a valid four-byte character.
  const std::vector<std::tuple<std::string, std::string, bool>> table = {
      {"a %d b", "x %d y", true},
      {"%s: %d", "%s: %d", true},
      {"%s: %d", "%d: %s", false},
      {"no conversion", "žiadna", true},
      {"no conversion", "50%%", true},
      {"no conversion", "50%", false},
      {"no conversion", "%s", false},
      {"100%% %d", "%d", true},
      {"%-5s", "%-5s", true},
      {"%-5s", "%5s", false},
      {"%.*s", "%.*s", true},
      {"plain", "bad \xC3", false},
      {"plain", "overlong \xC0\xAF", false},
      {"plain", "surrogate \xED\xA0\x80", false},
      {"plain", "beyond \xF4\x90\x80\x80", false},
      {"plain", "good \xF0\x9F\x98\x80", true},
  };
  for (const auto& [original, translation, allowed] : table) {
    EXPECT_EQ(catalogue::MayTranslate(original, translation), allowed) << original << " -> " << translation;
  }
}

TEST(Format, PutsInTheKnownArgumentsAndNeverReadsBeyondThem) {
  using catalogue::FormatArg;
  // A conversion without an argument of its kind stays as written: "%d %d" with the single number
  // 1 gives "1 %d", and "%s" given a number stays "%s". "%n" and "%x" are not known and are
  // copied. Text that is put in is not scanned again, so an argument "%d%s%n" comes out unchanged.
  const std::vector<std::tuple<std::string, std::vector<FormatArg>, std::string>> table = {
      {"code %d", {-7LL}, "code -7"},
      {"%s: %d", {std::string_view("file"), 217LL}, "file: 217"},
      {"100%% %d", {1LL}, "100% 1"},
      {"%d %d", {1LL}, "1 %d"},
      {"%s", {1LL}, "%s"},
      {"%d", {std::string_view("x")}, "%d"},
      {"%n %x %", {1LL}, "%n %x %"},
      {"%s", {std::string_view("%d%s%n")}, "%d%s%n"},
      {"", {}, ""},
  };
  for (const auto& [format, args, text] : table) EXPECT_EQ(catalogue::Format(format, args), text) << format;
}

}  // namespace
}  // namespace kalimbor::testing

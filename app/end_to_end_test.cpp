// The whole program: the real window, the real address book link and the
// real Quillmere component, in a fresh XDG data folder. The sample export is
// typed into the file box, Convert is clicked, and the store is read back.

#include <pwd.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <filesystem>

#include "addrbook/field_mapping.h"
#include "addrbook/quillmere_target.h"
#include "app/form1.h"
#include "app/testing/form_parts.h"
#include "automation/runtime.h"
#include "convert/conversion.h"
#include "quillmere/registration.h"
#include "quillmere/store.h"
#include "testing/run_process.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

// Each private slot is one test that Qt's test runner calls. The one test here drives the real
// window through a whole conversion, then opens the resulting store read-only and checks what
// landed in it.
class EndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  // The window, the target and the conversion live in an inner block. They are gone before
  // CoUninitialize runs and before the store file is opened for reading.
  void theSampleExportLandsInTheStore() {
    cardwharf::testing::TempDir home;
    cardwharf::testing::ScopedEnv env;
    // XDG_DATA_HOME puts the store under the temporary home, where it is opened again further
    // down. XDG_DATA_DIRS names a path inside that folder which this test never creates, so no
    // system data folder takes part.
    env.set("XDG_DATA_HOME", home.path()).set("XDG_DATA_DIRS", home.file("none"));
    // Registration and CoInitialize both come before any object in the block below asks the
    // runtime for the component.
    QVERIFY(cardwharf::quillmere::registerComponent(QUILLMERE_COMPONENT).ok());
    QCOMPARE(cardwharf::automation::CoInitialize(nullptr), cardwharf::automation::S_OK);
    std::string exportPath = home.file("contacts.csv");
    // The export is copied into the temporary home so that the run's intermediate file is written
    // there too. The original stays available for the size comparison at the end.
    std::filesystem::copy_file(SAMPLE_EXPORT, exportPath);

    {
      // Declared in this order so that the conversion, which is given the form and the target, is
      // destroyed before either of them.
      cardwharf::QuillmereTarget target;
      cardwharf::TForm1 form;
      cardwharf::testing::FormParts parts(form);
      cardwharf::Conversion conversion(form, target);
      form.setConversion(&conversion);
      form.show();
      QVERIFY(QTest::qWaitForWindowExposed(&form));
      QTest::keyClicks(parts.Edit1, QString::fromStdString(exportPath));
      // The Convert click runs the whole conversion inside the click handler, so every check after
      // this line sees a finished run.
      QTest::mouseClick(parts.Button1, Qt::LeftButton);

      // A finished run leaves the caption "&Convert", not the initial "&Convert File".
      QCOMPARE(parts.Button1->text(), QStringLiteral("&Convert"));
      QCOMPARE(form.cursor().shape(), Qt::ArrowCursor);
      QCOMPARE(parts.Button1->cursor().shape(), Qt::ArrowCursor);
      // setBusy(false) gives the text viewport back the cursor it had before the run, which need
      // not be the arrow. So this only checks that it is no longer the wait cursor.
      QVERIFY(parts.Memo1->viewport()->cursor().shape() != Qt::WaitCursor);
      QVERIFY(form.isVisible());
      // Called while the automation runtime is still initialized, before the block's objects are
      // destroyed.
      target.release();
    }
    cardwharf::automation::CoUninitialize();

    auto store = cardwharf::quillmere::Store::open(home.file("quillmere/store.sqlite3"),
                                                   cardwharf::quillmere::Store::Mode::readOnly);
    // The account is looked up under the login name of the effective user running the test.
    auto account = store->findAccount(::getpwuid(::geteuid())->pw_name);
    QVERIFY(account.has_value());
    auto book = store->findBook(*account, "from Schedule+");
    QVERIFY(book.has_value());
    std::vector<cardwharf::quillmere::StoredEntry> entries;
    // The callback copies every entry in the order the store yields them. The index-based checks
    // below depend on that order.
    store->forEachEntry(*book, [&](const auto& e) { entries.push_back(e); });

    QCOMPARE(entries.size(), std::size_t{12});
    QCOMPARE(entries[0].name, std::string("Anna Berglund"));
    QCOMPARE(entries[1].name, std::string("J\xC3\xBCrgen M\xC3\xBCller"));
    QCOMPARE(entries[11].name, std::string("Kim "));
    for (const auto& entry : entries) {
      QCOMPARE(entry.fields.size(), std::size_t{17});
      for (std::size_t i = 0; i < entry.fields.size(); ++i) {
        QCOMPARE(entry.fields[i].name, std::string(cardwharf::kFieldMapping[i].name));
        QCOMPARE(entry.fields[i].kind, 1);
      }
    }
    // Gives the first field with that name. A missing field yields "(none)", so it cannot be
    // confused with an empty value, as in the empty City of the last entry.
    auto value = [&](std::size_t entry, const char* name) {
      for (const auto& f : entries[entry].fields) {
        if (f.name == name) return f.value;
      }
      return std::string("(none)");
    };
    QCOMPARE(value(0, "Title"), std::string("Head of Purchasing"));
    QCOMPARE(value(0, "Office Phone Number"), std::string("+47 55 21 30 00"));
    // The same number is expected under both the office and the plain phone field.
    QCOMPARE(value(0, "Phone Number"), std::string("+47 55 21 30 00"));
    QCOMPARE(value(0, "Mail Stop"), std::string("B-204"));
    // The two lines of a quoted address keep their line break.
    QCOMPARE(value(1, "Address"), std::string("K\xC3\xB6nigsallee 5\nHinterhaus, 3. OG"));
    QCOMPARE(value(4, "Address"), std::string("14 Merrion Square\nDublin 2"));
    QCOMPARE(value(7, "Comments"), std::string("Year end: April.\nSend the ledgers by the 10th."));
    QCOMPARE(value(1, "City"), std::string("D\xC3\xBCsseldorf"));
    QCOMPARE(value(2, "Comments"), std::string("Says \"bonjour\" to everyone, always."));
    QCOMPARE(value(4, "Organization"), std::string("O'Connor, Walsh & Partners"));
    QCOMPARE(value(11, "Home Phone Number"), std::string("+1 555 0100"));
    QCOMPARE(value(11, "City"), std::string(""));
    // The line break of a value goes into the card as "\n" (the card
    // unfolded first: long lines are folded).
    cardwharf::testing::ProcessResult card =
        cardwharf::testing::runProcess({QUILLMERE_COMMAND, "vcard", "from Schedule+"});
    QCOMPARE(card.exitCode, 0);
    std::string unfolded;
    // Folded card lines continue after CR LF and one blank. Each such three-character run is
    // skipped: `i += 2` plus the loop's `++i` steps over all three. For example, "ab\r\n cd"
    // becomes "abcd".
    for (std::size_t i = 0; i < card.out.size(); ++i) {
      if (card.out.compare(i, 3, "\r\n ") == 0) {
        i += 2;
        continue;
      }
      unfolded += card.out[i];
    }
    // In the card a line break is the two characters backslash and n, so the test searches for an
    // escaped "\\n".
    QVERIFY(unfolded.find("14 Merrion Square\\nDublin 2") != std::string::npos);
    QVERIFY(unfolded.find("Year end: April.\\nSend the ledgers by the 10th.") != std::string::npos);
    // The export is untouched, and the intermediate file stays beside it.
    QVERIFY(std::filesystem::exists(home.file("qmcnvt.cvt")));
    // An equal size to the original shows the run did not rewrite the export.
    QCOMPARE(std::filesystem::file_size(exportPath), std::filesystem::file_size(SAMPLE_EXPORT));
  }
};

QTEST_MAIN(EndToEndTest)
#include "end_to_end_test.moc"

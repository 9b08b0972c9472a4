// zelutil report as a program: the session, the arguments, the data files and the
// print run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "data/data_build.h"
#include "data/record_layouts.h"
#include "tests/support/module_session.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::cp850;
using testsupport::readFile;
using testsupport::writeFile;

using Outcome = testsupport::ProgramRun;

// Each test gets its own root, temporary and program folders. The installation has one owner (20)
// and two properties of that owner, the second marked 'P'. Property 1 has two units. There are
// three receipts, which appear in allReceiptsCsv.
class ReportCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("ZELROOT", root.path().c_str());
        env.set("ZELTMP", tmp.path().c_str());
        env.set("ZELEXE", exe.path().c_str());
        env.set("ZEL_FAKE_TODAY", "20240320");
        for (const char* v : {"HTTP_USER_AGENT", "HTTP_ACCEPT", "WINDIR", "SYSTEMROOT"}) env.set(v, nullptr);
        // The company name here is the first placed text of firstPropertyPage.
        writeFile(tmp / "Sessio.ini", "[Empresa]\r\nNom=FINQUES PROVA SL\r\n");
        // Data=20240320 is the session's working date. A missing or blank --from or --to takes
        // this date.
        writeFile(tmp / "VeskTerm.ini", "[Sistema]\r\nData=20240320\r\nSortida=LPT1\r\nIdioma=CAT\r\n");
        // The batch entry takes its checks from the installation's form.
        writeFile(root / "FORMS/RPTREBUT.JPN", readFile(testsupport::sourceDir() + "/runtime/FORMS/RPTREBUT.JPN"));
        // An ASSERT failing in SetUp stops that test before its body runs.
        ASSERT_TRUE(writeSuiteDictionaries(root.path()));
        ASSERT_EQ(buildSuiteDataFile(root.path(), ownersFile, {ownerRecord(20, "PERE MARTI")}), 0);
        ASSERT_EQ(buildSuiteDataFile(root.path(), propertiesFile,
                                     {propertyRecord(1, 20, "EDIFICI SOL"), propertyRecord(2, 20, "CASA NOVA", 'P')}),
                  0);
        ASSERT_EQ(buildSuiteDataFile(root.path(), unitsFile,
                                     {unitRecord(1, 1, "JOAN PUIG", "1r 1a"), unitRecord(2, 1, "ANNA VIDAL", "ATIC")}),
                  0);
        ASSERT_EQ(buildSuiteDataFile(root.path(), receiptsFile,
                                     {receiptRecord({1, 1, 20240301, 2, 20240305, 123456, 'C', 'P'}),
                                      receiptRecord({1, 1, 20240320, 3, 0, 50000, 'P', 'P'}),
                                      receiptRecord({2, 1, 20240302, 7, 20240302, 1000, 'D', 'P'})}),
                  0);
    }

    // workDir is the folder the command starts in; a relative --csv name is taken from it, as the
    // relative-name case below checks.
    Outcome run(const std::vector<std::string>& args, const std::string& workDir = {}) {
        std::vector<std::string> all = {"report"};
        all.insert(all.end(), args.begin(), args.end());
        return testsupport::runZelutil(all, {}, workDir);
    }

    // The print file lies in the ZELTMP folder, which the fixture sets to tmp.
    std::string printFile() { return readFile(tmp / "zelprint.tmp"); }

    testsupport::TempDir root, tmp, exe;
    testsupport::ScopedEnv env;
};

// Written by hand from the layout rules: the first property of the installation.
const char* const firstPropertyPage =
    "DEVICELPT1\r\n"
    "PAGE 66 \r\n"
    "*@e\r\n"
    " 1 ,FINQUES PROVA SL, 0 \r\n"
    "JUSD\r\n"
    " 85 ,PÀGINA    1, 2 \r\n"
    " 15 ,RELACIÓ DE REBUTS DE VERTICAL EMESOS ENTRE 1/3/2024   I 20/3/2024 , 1 \r\n"
    " 27 ,CORRESPONENTS A LA FINCA 001 - EDIFICI SOL, 2 \r\n"
    "*q\r\n"
    " 1 ,REBUT, 0 \r\n"
    " 18 ,DEPART., 0 \r\n"
    " 36 ,TITULAR, 0 \r\n"
    " 74 ,D.EXPED., 0 \r\n"
    " 90 ,D.COBR., 0 \r\n"
    "JUSD\r\n"
    " 107 ,    COBRAT, 0 \r\n"
    " 126 ,   PENDENT, 1 \r\n"
    " 1 ,---------------------------------------------------------------------------------------------------------------------------------------, 1 \r\n"
    " 1 ,001001V02, 0 \r\n"
    " 18 ,1r 1a     , 0 \r\n"
    " 36 ,JOAN PUIG                     , 0 \r\n"
    " 74 ,1/3/2024  , 0 \r\n"
    " 90 ,5/3/2024  , 0 \r\n"
    "JUSD\r\n"
    " 107 ,  1.234'56, 1 \r\n"
    " 1 ,001001V03, 0 \r\n"
    " 18 ,1r 1a     , 0 \r\n"
    " 36 ,JOAN PUIG                     , 0 \r\n"
    " 74 ,20/3/2024 , 0 \r\n"
    " 90 ,          , 0 \r\n"
    "JUSD\r\n"
    " 126 ,    500'00, 1 \r\n"
    " 107 ,-----------------------------, 1 \r\n"
    " 74 ,TOTAL, 0 \r\n"
    "JUSD\r\n"
    " 107 ,  1.234'56, 0 \r\n"
    " 126 ,    500'00, 1 \r\n"
    " 74 ,==============================================================, 1 \r\n";

// Property 1 only, from 1/3 to 20/3: both its receipts are listed. Receipt 002001V07 of property 2
// is left out by --last 1. The page is compared byte for byte after cp850 turns the expected text
// into the file's encoding.
TEST_F(ReportCommandTest, WritesThePrintFileOfTheGivenRanges) {
    const Outcome o = run({"--from", "1/3/2024", "--to", "20/3/2024", "--first", "1", "--last", "1"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_NE(o.out.find(tmp / "zelprint.tmp"), std::string::npos) << o.out;
    EXPECT_EQ(printFile(), cp850(firstPropertyPage));
}

TEST_F(ReportCommandTest, MissingValuesTakeTheFormsInitialValues) {
    // Session date 20/3/2024 on both ends, codes 1 to 999: receipt 3 of property 1.
    const Outcome o = run({});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    const std::string out = printFile();
    // Only 001001V03, issued 20/3, falls on the session date. 001001V02 (1/3) and 002001V07 (2/3)
    // are outside.
    EXPECT_NE(out.find(" 1 ,001001V03, 0 \r\n"), std::string::npos);
    EXPECT_EQ(out.find("001001V02"), std::string::npos);
    EXPECT_EQ(out.find("002001V07"), std::string::npos);
}

// The first line on stderr, without its end.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST_F(ReportCommandTest, RefusesWhatTheFormRefuses) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each value passes or fails the form's checks one by one. The two order cases pass them all
    // and are refused only when the parameters are packed. "1/3" has no year, and 31/2/2024 is no
    // date.
    const std::vector<Case> cases = {
        {{"--from", "20/3/2024", "--to", "1/3/2024"}, "the first date is after the last: 20/3/2024 > 1/3/2024"},
        {{"--from", "1/3/2024", "--to", "20/3/2024", "--first", "10", "--last", "9"},
         "the first property code is greater than the last: 10 > 9"},
        {{"--from", "31/2/2024", "--to", "20/3/2024"}, "not a valid date: --from 31/2/2024 (not a date the form accepts)"},
        {{"--from", "1/3/2024", "--to", "1/3"}, "not a valid date: --to 1/3 (not a date the form accepts)"},
        {{"--from", "1/3/2024", "--to", "x"}, "not a valid date: --to x (not a date the form accepts)"},
        {{"--first", "1a"}, "not a property code: --first 1a (digits only)"},
        {{"--last", "-5"}, "not a property code: --last -5 (digits only)"},
        {{"--from"}, "a value is missing after --from"},
        {{"--sideways"}, "unknown argument --sideways"},
    };
    // Every refusal exits with 2 and leaves no print file, because the arguments are checked
    // before the data files are opened.
    for (const Case& c : cases) {
        const Outcome o = run(c.args);
        EXPECT_EQ(o.exitCode, 2) << c.message;
        EXPECT_EQ(firstLine(o.err), std::string("zelutil report: ") + c.message);
        EXPECT_FALSE(testsupport::fileExists(tmp / "zelprint.tmp")) << c.message;
    }
}

// The form's code field is 3 wide and its date field 10: a batch value the form
// could not hold is refused rather than packed into a key of another length.
TEST_F(ReportCommandTest, RefusesValuesTheFormsFieldsCouldNotHold) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // "0001" is refused for its width although its value is 1. "+1", "1.5" and "9 9" fail the
    // digit check first. "99\t" keeps its tab, because only blanks are trimmed. "001/03/2024" is
    // 11 characters in a 10-wide field.
    const std::vector<Case> cases = {
        {{"--last", "1234"}, "not a property code: --last 1234 (the form's code field holds 3 digits)"},
        {{"--last", "12345"}, "not a property code: --last 12345 (the form's code field holds 3 digits)"},
        {{"--first", "120", "--last", "123456"},
         "not a property code: --last 123456 (the form's code field holds 3 digits)"},
        {{"--first", "0001"}, "not a property code: --first 0001 (the form's code field holds 3 digits)"},
        {{"--first", "+1"}, "not a property code: --first +1 (digits only)"},
        {{"--first", "1.5"}, "not a property code: --first 1.5 (digits only)"},
        {{"--last", "9 9"}, "not a property code: --last 9 9 (digits only)"},
        {{"--last", "99\t"}, "not a property code: --last 99\t (digits only)"},
        {{"--from", "001/03/2024", "--to", "20/3/2024"},
         "not a valid date: --from 001/03/2024 (the form's date field holds 10 characters)"},
        {{"--from", "1/3/2024", "--to", "20/03/02024"},
         "not a valid date: --to 20/03/02024 (the form's date field holds 10 characters)"},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.args);
        EXPECT_EQ(o.exitCode, 2) << c.message;
        EXPECT_EQ(firstLine(o.err), std::string("zelutil report: ") + c.message);
        EXPECT_FALSE(testsupport::fileExists(tmp / "zelprint.tmp")) << c.message;
    }
}

TEST_F(ReportCommandTest, TakesWhatTheFormsFieldsHold) {
    struct Case {
        std::vector<std::string> args;
        bool listsFirst, listsSecond;  // properties 001 and 002
    };
    // " 2 " is trimmed to 2. "   " and "" are blank and take 999 and 1. "000" fits the field and
    // lists both properties.
    const std::vector<Case> cases = {
        {{"--first", "1", "--last", "999"}, true, true},
        {{"--first", "001", "--last", "001"}, true, false},
        {{"--first", "002", "--last", "999"}, false, true},
        {{"--first", " 2 ", "--last", "   "}, false, true},  // blank: the initial value 999
        {{"--first", "", "--last", "1"}, true, false},       // blank: the initial value 1
        {{"--first", "000", "--last", "002"}, true, true},
    };
    for (const Case& c : cases) {
        // " 20/3/2024 " checks that blanks around a date are trimmed before it is checked.
        std::vector<std::string> args = {"--from", "01/03/2024", "--to", " 20/3/2024 "};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = run(args);
        ASSERT_EQ(o.exitCode, 0) << o.err;
        const std::string out = printFile();
        EXPECT_EQ(out.find("FINCA 001 - ") != std::string::npos, c.listsFirst) << c.args[1] << " " << c.args[3];
        EXPECT_EQ(out.find("FINCA 002 - ") != std::string::npos, c.listsSecond) << c.args[1] << " " << c.args[3];
        // The print file is removed after each case, so the next case reads only its own run.
        std::remove((tmp / "zelprint.tmp").c_str());
    }
}

TEST_F(ReportCommandTest, AFormThatCannotBeReadFails) {
    // Without the form the run stops before any data file or print file; exit 1 names the form.
    ASSERT_EQ(std::remove((root / "FORMS/RPTREBUT.JPN").c_str()), 0);
    const Outcome o = run({"--from", "1/3/2024", "--to", "20/3/2024"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("RPTREBUT.JPN"), std::string::npos) << o.err;
    EXPECT_FALSE(testsupport::fileExists(tmp / "zelprint.tmp"));
}

// What is wrong with a damaged form is said in English, as every failure of the
// command, not in the module's Catalan message box text.
TEST_F(ReportCommandTest, ADamagedFormIsNamedAndSaidWhatIsWrongInEnglish) {
    struct Case { std::string contents, reason; };
    // The whole of stderr is compared: the form's full name, then the load reason the form reader
    // gives for each broken content.
    const Case cases[] = {
        {"1\r\n", "it ends inside a record (header)"},
        {"0,5\r\n", "it defines no panel (panel count 0)"},
        {"1,1\r\n\"1b\",1,2,0,0,0,0\r\n1,1,\"A\",1,0,0,0,0,0,\"\"\r\n",
         "panel 1 goes on to panel 2, which is not there"},
    };
    for (const Case& c : cases) {
        writeFile(root / "FORMS/RPTREBUT.JPN", c.contents);
        const Outcome o = run({"--from", "1/3/2024", "--to", "20/3/2024"});
        EXPECT_EQ(o.exitCode, 1) << c.reason;
        EXPECT_EQ(o.err, "zelutil report: the form " + root / "FORMS/RPTREBUT.JPN: " + c.reason + "\n");
        EXPECT_FALSE(testsupport::fileExists(tmp / "zelprint.tmp"));
    }
}

// The folder settings are taken with or without their separator, as the menu
// writes them ("\\" or "/" at the end) and as a user types them (none); the
// print file is named in full, also when it lies in the root for want of ZELTMP.
TEST_F(ReportCommandTest, FolderSettingsWithOrWithoutTheirSeparator) {
    // ZELTMP reaches the print program as it was set: the stand-in names the folder itself.
    writeFile(exe / "ZELPRINT", "#!/bin/sh\ncp " + testsupport::shellQuoted(tmp / "zelprint.tmp") + " " +
                                    testsupport::shellQuoted(tmp / "printed.tmp") + "\n");
    // The script must be executable, or --print could not start it.
    ASSERT_EQ(::chmod((exe / "ZELPRINT").c_str(), 0755), 0);
    // Strips trailing slashes but keeps a lone "/" so the root folder stays a name.
    const auto bare = [](std::string folder) {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder;
    };
    const std::string folders[] = {root.path(), tmp.path(), exe.path()};
    const char* const variables[] = {"ZELROOT", "ZELTMP", "ZELEXE"};
    for (const std::string ending : {"", "/", "\\"}) {
        for (int v = 0; v < 3; ++v) {
            SCOPED_TRACE(std::string(variables[v]) + " ending in \"" + ending + "\"");
            env.set(variables[v], (bare(folders[v]) + ending).c_str());
            const Outcome o = run({"--from", "1/3/2024", "--to", "20/3/2024", "--first", "1", "--last", "1"});
            EXPECT_EQ(o.exitCode, 0) << o.err;
            EXPECT_EQ(o.out, "print file: " + tmp / "zelprint.tmp\n");
            EXPECT_EQ(printFile(), cp850(firstPropertyPage));
            // --print starts ZELEXE + ZELPRINT. The script copies the print file, so printed.tmp
            // proves the program was found with that ZELEXE ending.
            const Outcome printed =
                run({"--from", "1/3/2024", "--to", "20/3/2024", "--first", "1", "--last", "1", "--print"});
            EXPECT_EQ(printed.exitCode, 0) << printed.err;
            EXPECT_EQ(readFile(tmp / "printed.tmp"), cp850(firstPropertyPage));
            std::remove((tmp / "printed.tmp").c_str());
            env.set(variables[v], folders[v].c_str());
        }
    }
    // Without ZELTMP the print file lies in the root, where the report ran.
    env.set("ZELTMP", nullptr);
    env.set("ZELROOT", bare(root.path()).c_str());
    const Outcome o = run({"--from", "1/3/2024", "--to", "20/3/2024"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, "print file: " + root / "zelprint.tmp\n");
}

TEST_F(ReportCommandTest, AMissingDataFileIsNamedAndFails) {
    // Both the data file and its dictionary file are removed. The message names the file as the
    // data layer does, with a backslash.
    ASSERT_EQ(std::remove((root / "DADES/DepartaV.dat").c_str()), 0);
    ASSERT_EQ(std::remove((root / "ddf/DepartaV.xdf").c_str()), 0);
    const Outcome o = run({"--from", "1/3/2024", "--to", "20/3/2024"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("DADES\\DepartaV"), std::string::npos) << o.err;
    EXPECT_FALSE(testsupport::fileExists(tmp / "zelprint.tmp"));
}

TEST_F(ReportCommandTest, ABrokenDataFileIsNamedAndFailsWithoutWaitingForAKey) {
    // A file of plain text where a data file belongs must end the run with exit 1 and a message,
    // not wait.
    writeFile(root / "DADES/CobramV.dat", "this is not a data file");
    const Outcome o = run({"--from", "1/3/2024", "--to", "20/3/2024"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("DADES\\CobramV: cannot be opened"), std::string::npos) << o.err;
    // The files are opened before anything is written: no CSV, not even a part of one.
    const Outcome withCsv = run({"--from", "1/3/2024", "--to", "20/3/2024", "--csv", tmp / "rebuts.csv"});
    EXPECT_EQ(withCsv.exitCode, 1);
    EXPECT_FALSE(testsupport::fileExists(tmp / "rebuts.csv"));
    EXPECT_FALSE(testsupport::fileExists(tmp / "rebuts.csv.part"));
    EXPECT_FALSE(testsupport::fileExists(tmp / "zelprint.tmp"));
}

TEST_F(ReportCommandTest, APrintFileThatCannotBeWrittenFails) {
    // The temporary folder does not exist, so the print file cannot be created and the run exits
    // with 1.
    env.set("ZELTMP", (tmp / "missing").c_str());
    const Outcome o = run({"--from", "1/3/2024", "--to", "20/3/2024"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("could not be written"), std::string::npos) << o.err;
}

TEST_F(ReportCommandTest, PrintStartsThePrintProgramAndWaitsForIt) {
    // A stand-in print program that keeps a copy of what it was given.
    writeFile(exe / "ZELPRINT", "#!/bin/sh\nsleep 0.2\ncp \"$ZELTMP/zelprint.tmp\" \"$ZELTMP/printed.tmp\"\n");
    ASSERT_EQ(::chmod((exe / "ZELPRINT").c_str(), 0755), 0);
    const Outcome o = run({"--from", "1/3/2024", "--to", "20/3/2024", "--first", "1", "--last", "1", "--print"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(readFile(tmp / "printed.tmp"), cp850(firstPropertyPage));
}

TEST_F(ReportCommandTest, APrintProgramThatCannotRunFails) {
    // No ZELPRINT exists in the program folder yet, so the start fails and the message names it.
    Outcome o = run({"--from", "1/3/2024", "--to", "20/3/2024", "--print"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("ZELPRINT"), std::string::npos) << o.err;

    // A print program that ends with a non-zero code makes the command exit with 1 and report that
    // code.
    writeFile(exe / "ZELPRINT", "#!/bin/sh\nexit 3\n");
    ASSERT_EQ(::chmod((exe / "ZELPRINT").c_str(), 0755), 0);
    o = run({"--from", "1/3/2024", "--to", "20/3/2024", "--print"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("exit code 3"), std::string::npos) << o.err;
}

// The receipts of the installation as a spreadsheet reads them; property 2 is
// marked "P" and so goes under its owner's name, as in its heading.
const char* const allReceiptsCsv =
    "property_code,property_name,receipt,unit,holder,issue_date,collection_date,amount,column,state\r\n"
    "1,EDIFICI SOL,001001V02,1r 1a,JOAN PUIG,2024-03-01,2024-03-05,1234.56,COBRAT,C\r\n"
    "1,EDIFICI SOL,001001V03,1r 1a,JOAN PUIG,2024-03-20,,500.00,PENDENT,P\r\n"
    "2,PERE MARTI,002001V07,ATIC,ANNA VIDAL,2024-03-02,2024-03-02,10.00,PENDENT,D\r\n";

TEST_F(ReportCommandTest, CsvListsTheReceiptsBesideAnUnchangedPrintFile) {
    const std::vector<std::string> range = {"--from", "1/3/2024", "--to", "20/3/2024"};
    Outcome o = run(range);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // The print file of a run without --csv, kept to show that --csv leaves it unchanged byte for
    // byte.
    const std::string withoutCsv = printFile();

    std::vector<std::string> args = range;
    args.insert(args.end(), {"--csv", tmp / "rebuts.csv"});
    o = run(args);
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(readFile(tmp / "rebuts.csv"), allReceiptsCsv);
    // The CSV is written under the .part name and renamed once complete, so no .part name remains
    // after success.
    EXPECT_FALSE(testsupport::fileExists(tmp / "rebuts.csv.part"));
    EXPECT_EQ(printFile(), withoutCsv);

    // A relative name is taken from the folder the command was started in, not
    // from the installation the report runs in.
    args = range;
    args.insert(args.end(), {"--csv", "relatiu.csv"});
    // Started in the program folder, the relative name lands there, although the report itself
    // runs in the root folder.
    o = run(args, exe.path());
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(readFile(exe / "relatiu.csv"), allReceiptsCsv);
}

TEST_F(ReportCommandTest, CsvOnStandardOutputKeepsTheMessagesOff) {
    const Outcome o = run({"--from", "1/3/2024", "--to", "20/3/2024", "--csv", "-"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, allReceiptsCsv);
    // With the CSV on standard output, the print file line moves to standard error so the output
    // stays pure CSV.
    EXPECT_NE(o.err.find("print file: " + (tmp / "zelprint.tmp")), std::string::npos) << o.err;
}

TEST_F(ReportCommandTest, CsvIntoAPipeWritesThroughIt) {
    // A named pipe at the target is special, so it is written in place with no .part name. It must
    // still be a pipe afterwards, not replaced by a renamed file.
    testsupport::PipeReader pipe(tmp / "rebuts.csv");
    ASSERT_TRUE(pipe.ok());
    const Outcome o = run({"--from", "1/3/2024", "--to", "20/3/2024", "--csv", tmp / "rebuts.csv"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(pipe.contents(), allReceiptsCsv);
    EXPECT_TRUE(pipe.stillAPipe());
    EXPECT_FALSE(testsupport::fileExists(tmp / "rebuts.csv.part"));
}

TEST_F(ReportCommandTest, ACsvFileThatCannotBeWrittenFailsAndLeavesNothing) {
    // The .part file cannot be created in a missing folder. The run stops before the report, so no
    // print file is written either.
    Outcome o = run({"--from", "1/3/2024", "--to", "20/3/2024", "--csv", tmp / "missing/rebuts.csv"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find(tmp / "missing/rebuts.csv"), std::string::npos) << o.err;
    EXPECT_FALSE(testsupport::fileExists(tmp / "zelprint.tmp"));

    // The report itself fails: no CSV either, not even a part of one.
    writeFile(tmp / "rebuts.csv", "an earlier export\r\n");
    env.set("ZELTMP", (tmp / "missing").c_str());
    o = run({"--from", "1/3/2024", "--to", "20/3/2024", "--csv", tmp / "rebuts.csv"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(readFile(tmp / "rebuts.csv"), "an earlier export\r\n");
    EXPECT_FALSE(testsupport::fileExists(tmp / "rebuts.csv.part"));

    // --csv as the last argument lacks its value, a usage error with exit 2.
    o = run({"--csv"});
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_NE(o.err.find("a value is missing after --csv"), std::string::npos) << o.err;
}

// --help prints the usage on standard output and exits with 0 before any session or form is read.
TEST_F(ReportCommandTest, Help) {
    const Outcome o = run({"--help"});
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_NE(o.out.find("usage: zelutil report"), std::string::npos);
}

}  // namespace

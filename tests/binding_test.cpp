// The binding as the platform meets it: the real test library loaded by the
// command-line host (dlopen, the three exports, the component interfaces),
// with the trace read back from the log file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>

#include "platform/files.h"
#include "tests/support/host_runner.h"
#include "tools/zorvane/host.h"
#include "tests/support/build_paths.h"

using namespace zorvane::testing;
using zorvane::host::AddInLibrary;

namespace {

// Checks the test library through the command-line host, reading both the host's printed answers
// and the trace it writes to the log. BindingTest wraps one HostRunner: Host runs the host with
// arguments against a library, Script runs a script on one object of class "test", and LogLines
// reads the trace back from the log file. An error a handler reports is matched as the adderror
// line the host prints, built by AddErrorLine. The last test loads the library in-process and
// calls the component interface directly, in orders and with arguments the platform would not use.
class BindingTest : public ::testing::Test {
 protected:
  // lib defaults to the test library; TheShippedLibraryRegistersOneClass passes ZORVANE_LIB_PATH
  // to check the shipped one instead.
  RunResult Host(std::vector<std::string> args, const char* lib = ZORVANE_TEST_LIB_PATH) {
    return runner.Host(std::move(args), lib);
  }
  // A script on one object of class "test" with the log on.
  RunResult Script(const std::string& lines) {
    // LogEnabled is set before the caller's lines, so every call in the script runs with the log
    // on and LogLines has a trace to compare.
    return runner.Script("set LogEnabled b:true\n" + lines, "test");
  }
  // "zorvane_test" names the log the test library writes; called with a second argument of true,
  // LogLines reads from the user's own folder instead.
  std::vector<std::string> LogLines() { return runner.LogLines("zorvane_test"); }

  HostRunner runner{ZORVANE_TEST_LIB_PATH};
  // dirPath refers into runner, so runner must stay declared above it: members are initialised in
  // declaration order.
  const std::string& dirPath = runner.DataDir();
};

// The host prints each reported error in this form; only the description, put in at %s, changes
// between tests.
const char* kAddError =
    "adderror code=1006 source=Внешняя компонента description=%s scode=0x80004005";

std::string AddErrorLine(const std::string& message) {
  // snprintf cuts a longer line at 511 bytes, so a description is only matched whole while its
  // line fits the buffer.
  char buf[512];
  std::snprintf(buf, sizeof buf, kAddError, message.c_str());
  return buf;
}

}  // namespace

TEST_F(BindingTest, ClassesAndTheirMembers) {
  RunResult r = Host({"classes"});
  EXPECT_EQ(r.exitCode, 0);
  // The whole output is compared, so the classes must come in the order the library registers
  // them.
  EXPECT_EQ(r.output, "class test\nclass test2\nclass broken\nclass testdriver\n");

  r = Host({"--class", "test", "describe"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  for (const char* line :
       {"class test extension=ZorvaneTest\n", "method 0 Echo Эхо params=1 retval=yes\n",
        "method 1 Sum Сумма params=2 retval=yes\n", "method 8 Reset Сброс params=0 retval=no\n",
        "property 0 Value Значение readable=yes writable=yes\n",
        "property 2 Version Версия readable=yes writable=no\n", "memory: ok\n"}) {
    // Each line is looked for with Has, so other members and their order in the description are
    // not pinned down.
    EXPECT_TRUE(Has(r.output, line)) << line << "\n" << r.output;
  }

  // A class whose constructor fails cannot be created; a wrong letter case finds no class.
  EXPECT_EQ(Host({"--class", "broken", "describe"}).exitCode, 3);
  EXPECT_EQ(Host({"--class", "Test", "describe"}).exitCode, 3);
}

TEST_F(BindingTest, NamesAndIndices) {
  // Each "--" ends one host command; all of them run on one object of test2, and each prints
  // "command arguments -> answer".
  const RunResult r =
      Host({"--class",    "test2",      "findmethod", "Sum", "--",         "findmethod", "Сумма",
            "--",         "findprop",   "Значение",   "--",  "findprop",   "Value",      "--",
            "methodname", "1",          "0",          "--",  "methodname", "1",          "1",
            "--",         "methodname", "1",          "2",   "--",         "propname",   "0",
            "1",          "--",         "nparams",    "1",   "--",         "hasretval",  "0",
            "--",         "hasretval",  "8",          "--",  "paramdef",   "1",          "0",
            "--",         "paramdef",   "1",          "1"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // methodname takes a method index and a language index: 0 gives the English name, 1 the Russian,
  // and 2 answers as 1 does. paramdef reports false for both of Sum's parameters.
  EXPECT_EQ(r.output,
            "findmethod Sum -> 1\nfindmethod Сумма -> 1\nfindprop Значение -> 0\n"
            "findprop Value -> 0\nmethodname 1 0 -> Sum\nmethodname 1 1 -> Сумма\n"
            "methodname 1 2 -> Сумма\npropname 0 1 -> Значение\nnparams 1 -> 2\n"
            "hasretval 0 -> true\nhasretval 8 -> false\nparamdef 1 0 -> false\n"
            "paramdef 1 1 -> false\nmemory: ok\n");

  // Names are matched with their letter case.
  EXPECT_EQ(Host({"--class", "test", "findmethod", "sum", "--", "findprop", "VALUE"}).output,
            "findmethod sum -> -1\nfindprop VALUE -> -1\nmemory: ok\n");
}

TEST_F(BindingTest, CallsAreTracedWithTheEnglishName) {
  // Methods are called by either name. For example, Sum of i:2 and d:0.5 gives d:2.5, and two
  // empty arguments give 0. FillOutput fills both of its out slots: one with text and one with a
  // four-byte blob.
  const RunResult r = Script(
      "call Эхо s:привет\n"
      "call Sum i:2 d:0.5\n"
      "call Sum empty empty\n"
      "call ToBool b:true\n"
      "proc Reset\n"
      "proc Echo s:x\n"
      "call FillOutput out out\n");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(
      Has(r.output, "call Эхо(s:привет)\nanswer: true\nresult: s:привет\nparam 0: s:привет\n"));
  EXPECT_TRUE(Has(r.output, "result: d:2.5\n"));
  EXPECT_TRUE(Has(r.output, "proc Echo(s:x)\nanswer: true\nparam 0: s:x\n"));
  EXPECT_TRUE(
      Has(r.output, "answer: true\nresult: b:true\nparam 0: s:filled\nparam 1: blob:4:ffd8ffd9\n"));
  EXPECT_TRUE(Has(r.output, "memory: ok\n"));

  // Every trace line names the method in English, even when it was called as Эхо. A procedure's
  // closing line has no Result, empty arguments show as nothing between the separators, and a blob
  // is shown as BLOB.
  const std::vector<std::string> expected = {
      "DEBUG\t> Echo: \tParams: [привет]",
      "DEBUG\t< Echo: \tResult=привет; Params: [привет]",
      "DEBUG\t> Sum: \tParams: [2; 0.5]",
      "DEBUG\t< Sum: \tResult=2.5; Params: [2; 0.5]",
      "DEBUG\t> Sum: \tParams: [; ]",
      "DEBUG\t< Sum: \tResult=0; Params: [; ]",
      "DEBUG\t> ToBool: \tParams: [True]",
      "DEBUG\t< ToBool: \tResult=True; Params: [True]",
      "DEBUG\t> Reset: \tParams: []",
      "DEBUG\t< Reset: \t; Params: []",
      "DEBUG\t> Echo: \tParams: [x]",
      "DEBUG\t< Echo: \t; Params: [x]",
      "DEBUG\t> FillOutput: \tParams: [; ]",
      "DEBUG\t< FillOutput: \tResult=True; Params: [filled; BLOB]",
  };
  EXPECT_EQ(LogLines(), expected);
}

TEST_F(BindingTest, ErrorsEscapingAHandlerReachAddError) {
  // ThrowForeign with s:range raises an error whose own message is passed on, while s:int raises
  // one that carries none and is reported as Неизвестная ошибка.
  const RunResult r = Script(
      "call Fail \"s:Камера не отвечает\"\n"
      "call ThrowForeign s:range\n"
      "call ThrowForeign s:int\n"
      "call Echo date:45000.5\n"
      "call FillOutput date:1 out\n"
      "call Echo i:1\n");
  // The exit code is 1 once any call has failed, yet the calls after a failure still run, as the
  // last Echo shows.
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(Has(r.output, AddErrorLine("Камера не отвечает") + "\nanswer: false\n")) << r.output;
  EXPECT_TRUE(Has(r.output, AddErrorLine("vector index 7 out of range") + "\nanswer: false\n"));
  EXPECT_TRUE(Has(r.output, AddErrorLine("Неизвестная ошибка") + "\nanswer: false\n"));
  // A date sent as a double stops the call before the handler runs: the output slot stays empty.
  EXPECT_TRUE(
      Has(r.output, AddErrorLine("Unsupported data type") +
                        "\nanswer: false\nresult: b:false\nparam 0: date:1\nparam 1: empty\n") ||
      Has(r.output, AddErrorLine("Unsupported data type") +
                        "\nanswer: false\nresult: empty\nparam 0: date:1\nparam 1: empty\n"))
      << r.output;
  EXPECT_TRUE(Has(r.output, "call Echo(i:1)\nanswer: true\nresult: s:1\n"));
  EXPECT_TRUE(Has(r.output, "memory: ok\n"));

  const std::vector<std::string> lines = LogLines();
  // A failed call logs its entry line and an EXCEPTION line but no closing line. Both date calls
  // log no entry line at all, since they stop before their handler runs.
  const std::vector<std::string> expected = {
      "DEBUG\t> Fail: \tParams: [Камера не отвечает]",
      "ERROR\tEXCEPTION: \tКамера не отвечает",
      "DEBUG\t> ThrowForeign: \tParams: [range]",
      "ERROR\tEXCEPTION: \tvector index 7 out of range",
      "DEBUG\t> ThrowForeign: \tParams: [int]",
      "ERROR\tEXCEPTION: \tНеизвестная ошибка",
      "ERROR\tEXCEPTION: \tUnsupported data type",
      "ERROR\tEXCEPTION: \tUnsupported data type",
      "DEBUG\t> Echo: \tParams: [1]",
      "DEBUG\t< Echo: \tResult=1; Params: [1]",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(BindingTest, PasswordsNeverReachTheLog) {
  const RunResult r = Script(
      "call SetParameter s:Password s:Secret1\n"
      "call УстановитьПараметр s:Пароль s:Секрет2\n"
      "call SetParameter s:Login s:admin\n");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // The value that follows a parameter named Password or Пароль is masked in both the entry and
  // closing lines; other names, such as Login, keep their value.
  const std::vector<std::string> expected = {
      "DEBUG\t> SetParameter: \tParams: [Password; ********]",
      "DEBUG\t< SetParameter: \tResult=True; Params: [Password; ********]",
      "DEBUG\t> SetParameter: \tParams: [Пароль; ********]",
      "DEBUG\t< SetParameter: \tResult=True; Params: [Пароль; ********]",
      "DEBUG\t> SetParameter: \tParams: [Login; admin]",
      "DEBUG\t< SetParameter: \tResult=True; Params: [Login; admin]",
  };
  EXPECT_EQ(LogLines(), expected);
}

TEST_F(BindingTest, PropertiesAreNotTracedAndTheirErrorsReachAddError) {
  // The property is set by its Russian name and read by its English one. Setting the read-only
  // Version only answers false, with no adderror, while Broken's getter error goes through
  // AddError. Property access writes nothing to the log.
  const RunResult r = Script(
      "set Значение s:камера-1\n"
      "get Value\n"
      "get Version\n"
      "set Version s:2\n"
      "get Broken\n");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "get Value -> true\nvalue: s:камера-1\n"));
  EXPECT_TRUE(Has(r.output, "get Version -> true\nvalue: s:1.1.3.5\n"));
  EXPECT_TRUE(Has(r.output, "set Version s:2 -> false\n"));
  EXPECT_TRUE(Has(r.output, AddErrorLine("Broken property") + "\nget Broken -> false\n"));
  EXPECT_TRUE(Has(r.output, "memory: ok\n"));
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(BindingTest, BadIndicesAnswerWithoutCrashing) {
  // Only call #99 is checked for its message; the other out-of-range calls are checked by the exit
  // code and by the host going on to print the rest, and the name lookups answer null, 0 or false.
  const RunResult r = Host({"--class", "test", "call",       "#99",     "--", "call", "#-1",
                            "s:x",     "--",   "get",        "#12",     "--", "set",  "#-3",
                            "i:1",     "--",   "methodname", "99",      "0",  "--",   "propname",
                            "-1",      "1",    "--",         "nparams", "-5", "--",   "hasretval",
                            "1000",    "--",   "paramdef",   "77",      "0"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(
      Has(r.output, AddErrorLine("Номер метода 99 вне списка методов") + "\nanswer: false\n"));
  EXPECT_TRUE(Has(r.output, "get #12 -> false\n"));
  EXPECT_TRUE(Has(r.output,
                  "methodname 99 0 -> (null)\npropname -1 1 -> (null)\nnparams -5 -> 0\n"
                  "hasretval 1000 -> false\nparamdef 77 0 -> false\nmemory: ok\n"));
}

TEST_F(BindingTest, AnUnwritableLogFailsNoCall) {
  // The log folder's place is taken by a file: no line can be written there.
  RunResult r = Script("call Echo s:x\n");
  // The first run creates the log folder, which the next lines replace with a file.
  ASSERT_EQ(r.exitCode, 0);
  zorvane::RemoveTree(dirPath + "/Telvask/zorvane_test");
  WriteFile(dirPath + "/Telvask/zorvane_test", "not a folder");
  // The call answers as its work did; the lines go to the user's own folder.
  r = Script("call Echo s:x\n");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(Has(r.output, "description=")) << r.output;
  EXPECT_TRUE(Has(r.output, "answer: true\nresult: s:x\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "memory: ok\n"));
  const std::vector<std::string> own = runner.LogLines("zorvane_test", true);
  EXPECT_NE(std::find(own.begin(), own.end(), "DEBUG\t< Echo: \tResult=x; Params: [x]"), own.end())
      << ::testing::PrintToString(own);
}

TEST_F(BindingTest, TheShippedLibraryRegistersOneClass) {
  const RunResult r = Host({"classes"}, ZORVANE_LIB_PATH);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "class zorvane\n");
}

TEST_F(BindingTest, TooFewParametersStopTheCallBeforeItsHandler) {
  // Sum takes two parameters and gets one, so the call is refused with a message naming both
  // counts.
  const RunResult r = Host({"--class", "test", "call", "Sum", "i:1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.output, AddErrorLine("Методу «Sum» нужно параметров: 2, передано: 1") +
                                "\nanswer: false\n"))
      << r.output;
  EXPECT_TRUE(Has(r.output, "memory: ok\n"));
}

// Calls the platform would never make in this order, made in-process on the
// real library: before setMemManager and Init, with null pointers and bad arrays.
TEST(BindingInProcessTest, CallsWithoutMemoryManagerOrWithNullsAnswerSafely) {
  AddInLibrary lib(ZORVANE_TEST_LIB_PATH);
  EXPECT_EQ(lib.ClassNames(), (std::vector<std::string>{"test", "test2", "broken", "testdriver"}));
  // Create answers null both for a name no class has and for a class whose constructor fails.
  EXPECT_EQ(lib.Create("nothing"), nullptr);
  EXPECT_EQ(lib.Create("broken"), nullptr);
  IComponentBase* object = lib.Create("test");
  ASSERT_NE(object, nullptr);

  // name starts non-null so its reset is visible: with no memory manager no name can be handed
  // back, yet the call reports true.
  WCHAR_T* name = reinterpret_cast<WCHAR_T*>(1);
  EXPECT_TRUE(object->RegisterExtensionAs(&name));
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(object->GetMethodName(0, 0), nullptr);
  EXPECT_EQ(object->GetPropName(0, 1), nullptr);
  EXPECT_EQ(object->FindMethod(nullptr), -1);
  EXPECT_EQ(object->FindProp(nullptr), -1);
  EXPECT_EQ(object->GetInfo(), 2000);

  V8Variant ret;
  // ret is zeroed so it starts as an all-zero variant.
  std::memset(static_cast<void*>(&ret), 0, sizeof ret);
  // A null parameter array with any nonzero count, negative included, is refused before any
  // handler runs.
  EXPECT_FALSE(object->CallAsFunc(0, &ret, nullptr, 1));
  EXPECT_FALSE(object->CallAsFunc(0, &ret, nullptr, -1));
  EXPECT_FALSE(object->CallAsProc(0, nullptr, 3));
  EXPECT_FALSE(object->GetPropVal(0, nullptr));
  // Without a memory manager a handler cannot hand back text, but nothing breaks.
  V8Variant param;
  std::memset(static_cast<void*>(&param), 0, sizeof param);
  param.vt = VTYPE_I4;
  param.lVal = 3;
  // Echo (index 0) must hand back text and fails without a memory manager, while ToInt (index 2)
  // answers the number it was given.
  EXPECT_FALSE(object->CallAsFunc(0, &ret, &param, 1));
  EXPECT_TRUE(object->CallAsFunc(2, &ret, &param, 1));  // ToInt needs no memory
  EXPECT_EQ(ret.lVal, 3);

  object->Done();
  // The object still answers after Done: nine methods, Reset being the one at index 8.
  EXPECT_EQ(object->GetNMethods(), 9);  // Done frees nothing

  IComponentBase* nothing = nullptr;
  // Destroying a null pointer must do nothing, before the real object is destroyed.
  lib.Destroy(nothing);
  lib.Destroy(object);
}

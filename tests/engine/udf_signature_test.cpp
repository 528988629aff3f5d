// Signature adaptation of onChange as a text transformation: versions,
// blanking of comments and literals, and a table of real-looking Java and
// Kotlin sources in both directions.
#include <gtest/gtest.h>

#include "engine/udf_signature.h"

using qv::Json;
using qv::UdfLanguage;

namespace {

TEST(UdfVersion, DecidesWhetherTheHubTakesIsSnapshot) {
  struct Case {
    Json answer;
    bool readable;
    bool supports;
  } cases[] = {
      {"2.3.0.0 - build 7a328c2", true, true},
      {"v2.3.1", true, true},
      {"\"2.3.0\"", true, true},
      {" 10.0.0+meta", true, true},
      {"2.2.9", true, false},
      {"1.9.9-rc1", true, false},
      {"2.2.99.1", true, false},
      {"NA", false, true},
      {"2.3", false, true},
      {"V2.2.0", false, true},
      {"2.2.9x", false, true},
      {Json(), false, true},
      {Json(22), false, true},
      {Json{{"version", "2.2.0"}}, true, false},
      {Json{{"appVersion", "2.2.0"}}, true, false},
      {Json{{"version", "2.4.0"}, {"appVersion", "2.2.0"}}, true, true},
  };
  // Readable answers need three numbers after an optional lowercase v, surrounding quotes or
  // spaces, and may carry trailing text: "2.3" and "2.2.9x" are not readable, and neither is
  // "V2.2.0". Unreadable answers, including null and plain numbers, count as supporting
  // isSnapshot. In an object, version wins over appVersion: 2.4.0 beside 2.2.0 supports it.
  for (const auto& c : cases) {
    EXPECT_EQ(qv::parse_vantor_version(c.answer).has_value(), c.readable) << c.answer.dump();
    EXPECT_EQ(qv::vantor_supports_is_snapshot(c.answer), c.supports) << c.answer.dump();
  }
  // Only the first three numbers are kept, so this answer gives 2, 3 and 0.
  const auto v = qv::parse_vantor_version(Json("2.3.0.0 - build 7a328c2"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 2);
  EXPECT_EQ(v->minor, 3);
  EXPECT_EQ(v->patch, 0);
}

// Replaces "_" by spaces so that expected blankings stay readable.
std::string spaced(std::string s) {
  for (char& c : s)
    if (c == '_') c = ' ';
  return s;
}

TEST(UdfBlanking, BlanksCommentsAndLiteralsKeepingOffsetsAndLines) {
  struct Case {
    const char* code;
    UdfLanguage language;
    std::string blanked;
  } cases[] = {
      {"a // x\nb", UdfLanguage::Java, spaced("a ____\nb")},
      {"a /* x\ny */ b", UdfLanguage::Java, spaced("a ____\n____ b")},
      // Java block comments do not nest: the first "*/" ends the comment.
      {"/* a /* b */ c */ d", UdfLanguage::Java, spaced("____________ c */ d")},
      // Kotlin block comments nest.
      {"/* a /* b */ c */ d", UdfLanguage::Kotlin, spaced("_________________ d")},
      {"x = \"a\\\"b\" + 'c';", UdfLanguage::Java, spaced("x = ______ + ___;")},
      {"s = \"\"\"a\n\"b\"\"\"\" + 1", UdfLanguage::Kotlin, spaced("s = ____\n______ + 1")},
      {"s = \"open\nnext", UdfLanguage::Java, spaced("s = _____\nnext")},
      {"// only a comment", UdfLanguage::Kotlin, std::string(17, ' ')},
  };
  for (const auto& c : cases) {
    const std::string out = qv::blank_comments_and_literals(c.code, c.language);
    EXPECT_EQ(out, c.blanked) << c.code;
    // Equal lengths let positions found in the blanked text be applied to the original code.
    EXPECT_EQ(out.size(), std::string(c.code).size());
  }
}

// --- Sources ---------------------------------------------------------------

const char* kJavaPrevious = R"src(package com.example;

import java.util.Map;

public class Upper implements MappingFunction {
  // A comment that shows onChange(Map<String, Object> a, Map<String, Object> b, MappingFunctionOperation o, Logger l)
  public Pair<MappingFunctionOperation, Map<String, Object>> onChange(Map<String, Object> newValues, Map<String, Object> oldValues, MappingFunctionOperation operation, Logger logger) {
    String text = "onChange(Map<String, Object> a, Map<String, Object> b, MappingFunctionOperation o, Logger l)";
    return new Pair<>(operation, newValues);
  }
}
)src";

// Same as kJavaPrevious except for "boolean isSnapshot, " in the real declaration. The look-alike
// signatures in the comment and the string stay unchanged.
const char* kJavaCurrent = R"src(package com.example;

import java.util.Map;

public class Upper implements MappingFunction {
  // A comment that shows onChange(Map<String, Object> a, Map<String, Object> b, MappingFunctionOperation o, Logger l)
  public Pair<MappingFunctionOperation, Map<String, Object>> onChange(Map<String, Object> newValues, Map<String, Object> oldValues, MappingFunctionOperation operation, boolean isSnapshot, Logger logger) {
    String text = "onChange(Map<String, Object> a, Map<String, Object> b, MappingFunctionOperation o, Logger l)";
    return new Pair<>(operation, newValues);
  }
}
)src";

// onChange with nested generics, annotations, qualified type names, one parameter per line and a
// throws clause.
const char* kJavaMultiLinePrevious = R"src(public class Audit {
  @Override
  public Pair<MappingFunctionOperation, java.util.Map<String, List<Map<String, Object>>>> onChange(
      @NotNull final java.util.Map<String, List<Map<String, Object>>> newValues,
      final Map<String, List<Map<String, Object>>> oldValues,
      com.quorvia.udf.MappingFunctionOperation operation,
      @Named("log") org.slf4j.Logger logger) throws Exception {
    if (isDeleted(newValues)) return null;
    return new Pair<>(operation, newValues);
  }

  private boolean isDeleted(Map<String, ?> row) { return row == null; }
}
)src";

// Differs from kJavaMultiLinePrevious only by the "boolean isSnapshot," line, indented like its
// neighbours.
const char* kJavaMultiLineCurrent = R"src(public class Audit {
  @Override
  public Pair<MappingFunctionOperation, java.util.Map<String, List<Map<String, Object>>>> onChange(
      @NotNull final java.util.Map<String, List<Map<String, Object>>> newValues,
      final Map<String, List<Map<String, Object>>> oldValues,
      com.quorvia.udf.MappingFunctionOperation operation,
      boolean isSnapshot,
      @Named("log") org.slf4j.Logger logger) throws Exception {
    if (isDeleted(newValues)) return null;
    return new Pair<>(operation, newValues);
  }

  private boolean isDeleted(Map<String, ?> row) { return row == null; }
}
)src";

// In Java a "/*" inside a block comment opens nothing: the declaration after
// the comment is real.
const char* kJavaCommentWithOpener = R"src(/* Mapping for /* legacy rows, see the wiki */
public class Legacy {
  public Pair<MappingFunctionOperation, Map<String, Object>> onChange(Map<String, Object> newValues, Map<String, Object> oldValues, MappingFunctionOperation operation, Logger logger) {
    return new Pair<>(operation, newValues);
  }
}
)src";

// isSnapshot appears here only as a member access and a named argument. Neither counts as a
// variable of that name, so adding the parameter is still allowed.
const char* kKotlinPrevious = R"src(package com.example

import com.quorvia.udf.MappingFunctionOperation
import org.slf4j.Logger

/* Nested /* comments */ are fine in Kotlin */
class Enrich : MappingFunction {
    override fun onChange(
        newValues: Map<String, Any?>,
        oldValues: Map<String, Any?>,
        operation: MappingFunctionOperation,
        logger: Logger
    ): Pair<MappingFunctionOperation, Map<String, Any?>?> {
        val snapshotRow = row(newValues).isSnapshot
        log(message = "seen", isSnapshot = true)
        return Pair(operation, newValues)
    }
}
)src";

// The expected result puts "isSnapshot: Boolean," on its own line just before the logger.
const char* kKotlinCurrent = R"src(package com.example

import com.quorvia.udf.MappingFunctionOperation
import org.slf4j.Logger

/* Nested /* comments */ are fine in Kotlin */
class Enrich : MappingFunction {
    override fun onChange(
        newValues: Map<String, Any?>,
        oldValues: Map<String, Any?>,
        operation: MappingFunctionOperation,
        isSnapshot: Boolean,
        logger: Logger
    ): Pair<MappingFunctionOperation, Map<String, Any?>?> {
        val snapshotRow = row(newValues).isSnapshot
        log(message = "seen", isSnapshot = true)
        return Pair(operation, newValues)
    }
}
)src";

// An expression body on one line, with nullable and fully qualified parameter types.
const char* kKotlinExpressionPrevious =
    "class Pass {\n"
    "    fun onChange(newValues: MutableMap<String, Any?>?, oldValues: kotlin.collections.Map<String, Any?>, "
    "operation: MappingFunctionOperation, logger: Logger?) = Pair(operation, newValues)\n"
    "    val name = \"pass\"\n"
    "}\n";

const char* kKotlinExpressionCurrent =
    "class Pass {\n"
    "    fun onChange(newValues: MutableMap<String, Any?>?, oldValues: kotlin.collections.Map<String, Any?>, "
    "operation: MappingFunctionOperation, isSnapshot: Boolean, logger: Logger?) = Pair(operation, newValues)\n"
    "    val name = \"pass\"\n"
    "}\n";

// Places members and body around a previous-signature onChange in class Fn, so cases differ only
// in what they add.
std::string java_class(const std::string& members, const std::string& body = "return null;") {
  return "public class Fn {\n" + members +
         "  public Pair<MappingFunctionOperation, Map<String, Object>> onChange(Map<String, Object> newValues, "
         "Map<String, Object> oldValues, MappingFunctionOperation operation, Logger logger) {\n    " +
         body + "\n  }\n}\n";
}

// before goes ahead of the class, members inside it, and body before the return. The class takes a
// constructor property called name.
std::string kotlin_file(const std::string& before, const std::string& members, const std::string& body = "") {
  return before + "class Fn" + "(private val name: String) {\n" + members +
         "    fun onChange(newValues: Map<String, Any?>, oldValues: Map<String, Any?>, operation: "
         "MappingFunctionOperation, logger: Logger): Pair<MappingFunctionOperation, Map<String, Any?>?> {\n        " +
         body + "\n        return Pair(operation, newValues)\n    }\n}\n";
}

TEST(UdfSignatureAdd, RewritesOnlyThePreviousDeclaration) {
  struct Case {
    const char* name;
    std::string code;
    const char* type;
    std::string expected;
  } cases[] = {
      {"java, comment and string untouched", kJavaPrevious, "Java", kJavaCurrent},
      {"java, multi-line, annotations, generics", kJavaMultiLinePrevious, "Java", kJavaMultiLineCurrent},
      {"java, '/*' inside a comment", kJavaCommentWithOpener, "Java",
       std::string(kJavaCommentWithOpener)
           .replace(std::string(kJavaCommentWithOpener).find("Logger logger"), 0, "boolean isSnapshot, ")},
      {"kotlin, member access and named argument", kKotlinPrevious, "kotlin", kKotlinCurrent},
      {"kotlin, expression body, nullable types", kKotlinExpressionPrevious, "Kotlin", kKotlinExpressionCurrent},
      {"java, parameter of another method", java_class("  void other(boolean isSnapshot) { }\n"), "Java",
       ""},
      {"java, isSnapshot() of another object", java_class("", "if (row.isSnapshot()) return null;"), "JAVA", ""},
  };
  // An empty expected means only the rewritten parameter list is checked. Another method's
  // isSnapshot parameter, or a call to row.isSnapshot(), must not block the change.
  for (const auto& c : cases) {
    const auto out = qv::add_is_snapshot_parameter(c.code, c.type, "Fn");
    EXPECT_TRUE(out.changed) << c.name;
    if (!c.expected.empty()) EXPECT_EQ(out.code, c.expected) << c.name;
    else EXPECT_NE(out.code.find("MappingFunctionOperation operation, boolean isSnapshot, Logger logger"),
                   std::string::npos) << c.name << "\n" << out.code;
    // Any type other than the two Kotlin spellings is treated as Java for the expected note, which
    // covers "JAVA".
    const bool java = std::string(c.type) != "kotlin" && std::string(c.type) != "Kotlin";
    EXPECT_EQ(out.note, std::string("added '") + (java ? "boolean isSnapshot" : "isSnapshot: Boolean") +
                            "' before the logger of onChange (Quorvia 2.3 signature)")
        << c.name;
    // Adding once more changes nothing.
    const auto again = qv::add_is_snapshot_parameter(out.code, c.type, "Fn");
    EXPECT_FALSE(again.changed) << c.name;
    EXPECT_EQ(again.code, out.code) << c.name;
    EXPECT_FALSE(again.note) << c.name;
  }
}

TEST(UdfSignatureAdd, LeavesSourcesItCannotOrNeedNotChange) {
  const std::string call_only = "class C { void f() { onChange(a, b); } }";
  const std::string in_comment = "/* public Pair<X, Y> onChange(Map<String, Object> n, Map<String, Object> o, "
                                 "MappingFunctionOperation op, Logger l) {} */ class C {}";
  // Holds one current declaration and two previous ones. The current one wins: nothing changes and
  // no note is given.
  const std::string one_current_two_previous =
      java_class("") + std::string(kJavaCurrent) + java_class("  int x;\n");
  struct Case {
    const char* name;
    std::string code;
    const char* type;
    std::optional<std::string> note;
  } cases[] = {
      {"already current", kJavaCurrent, "Java", std::nullopt},
      {"one current, two previous", one_current_two_previous, "Java", std::nullopt},
      {"a call only", call_only, "Java",
       "no onChange declaration with the previous signature (newValues, oldValues, operation, logger) was found; "
       "source left as is"},
      {"a declaration in a comment", in_comment, "Java",
       "no onChange declaration with the previous signature (newValues, oldValues, operation, logger) was found; "
       "source left as is"},
      {"scala", kJavaPrevious, "Scala", "Scala UDFs are not compiled; signature left as is"},
  };
  // Each case returns the input text unchanged. The note is nullopt only when a current
  // declaration exists; otherwise it explains why nothing changed.
  for (const auto& c : cases) {
    const auto out = qv::add_is_snapshot_parameter(c.code, c.type, "Fn");
    EXPECT_FALSE(out.changed) << c.name;
    EXPECT_EQ(out.code, c.code) << c.name;
    EXPECT_EQ(out.note, c.note) << c.name;
  }
}

TEST(UdfSignatureAdd, RefusesSourcesThatAlreadyUseTheName) {
  const std::string clash_prefix =
      "UDF 'Fn' is written for the previous onChange signature and already uses its own variable named "
      "'isSnapshot' (a field/property of the class, or a variable in the body of onChange). From Quorvia 2.3 "
      "'isSnapshot' is the onChange parameter that tells whether the row comes from the snapshot, so the "
      "bootstrapper cannot add it for you. Rename your variable and declare the method as: ";
  struct Case {
    const char* name;
    std::string code;
    const char* type;
    std::string message;
  } cases[] = {
      {"java local variable", java_class("", "boolean isSnapshot = newValues == null; return null;"), "Java",
       clash_prefix + qv::expected_declaration(UdfLanguage::Java)},
      {"java field", java_class("  private final boolean isSnapshot;\n"), "Java",
       clash_prefix + qv::expected_declaration(UdfLanguage::Java)},
      {"java field after another", java_class("  private boolean a, isSnapshot;\n"), "Java",
       clash_prefix + qv::expected_declaration(UdfLanguage::Java)},
      {"kotlin local val", kotlin_file("", "", "val isSnapshot = false"), "Kotlin",
       clash_prefix + qv::expected_declaration(UdfLanguage::Kotlin)},
      {"kotlin top-level val", kotlin_file("val isSnapshot = true\n\n", ""), "Kotlin",
       clash_prefix + qv::expected_declaration(UdfLanguage::Kotlin)},
      {"kotlin property", kotlin_file("", "    var isSnapshot: Boolean = false\n"), "Kotlin",
       clash_prefix + qv::expected_declaration(UdfLanguage::Kotlin)},
      {"kotlin companion object", kotlin_file("", "    companion object Flags {\n        const val isSnapshot = 1\n    }\n"),
       "Kotlin", clash_prefix + qv::expected_declaration(UdfLanguage::Kotlin)},
      {"kotlin constructor property",
       "class Fn(val isSnapshot: Boolean) {\n    fun onChange(newValues: Map<String, Any?>, oldValues: Map<String, "
       "Any?>, operation: MappingFunctionOperation, logger: Logger) = Pair(operation, newValues)\n}\n",
       "Kotlin", clash_prefix + qv::expected_declaration(UdfLanguage::Kotlin)},
      {"two previous declarations", java_class("") + java_class(""), "Java",
       "UDF 'Fn' declares 2 onChange methods with the previous signature, and which one Quorvia calls cannot be "
       "told apart. Keep a single onChange entry point."},
  };
  // ADD_FAILURE is reached only when no exception is thrown; any other exception type escapes, and
  // the test fails.
  for (const auto& c : cases) {
    try {
      qv::add_is_snapshot_parameter(c.code, c.type, "Fn");
      ADD_FAILURE() << c.name << ": no error";
    } catch (const qv::UdfSignatureError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
}

TEST(UdfSignatureRemove, TakesTheParameterOutForOlderHubs) {
  struct Case {
    const char* name;
    std::string code;
    const char* type;
    std::string expected;
    std::string removed;
  } cases[] = {
      {"java", kJavaCurrent, "Java", kJavaPrevious, "boolean isSnapshot"},
      {"java multi-line", kJavaMultiLineCurrent, "Java",
       std::string(kJavaMultiLineCurrent).replace(std::string(kJavaMultiLineCurrent).find("boolean isSnapshot"),
                                                  std::string("boolean isSnapshot,\n      ").size(), ""),
       "boolean isSnapshot"},
      {"kotlin", kKotlinCurrent, "Kotlin", std::string(kKotlinCurrent).replace(
                                               std::string(kKotlinCurrent).find("isSnapshot: Boolean"),
                                               std::string("isSnapshot: Boolean,\n        ").size(), ""),
       "isSnapshot: Boolean"},
      {"kotlin expression body", kKotlinExpressionCurrent, "Kotlin", kKotlinExpressionPrevious, "isSnapshot: Boolean"},
  };
  for (const auto& c : cases) {
    const auto out = qv::remove_is_snapshot_parameter(c.code, c.type, "Fn");
    EXPECT_TRUE(out.changed) << c.name;
    EXPECT_EQ(out.code, c.expected) << c.name;
    EXPECT_EQ(out.note, "removed '" + c.removed + "' from onChange (Vantor before 2.3)") << c.name;
    // Adapting the removed form back for a current hub must restore the original text exactly, so
    // add and remove undo each other here.
    EXPECT_EQ(qv::adapt_udf_signature(out.code, c.type, true, "Fn").code, c.code) << c.name << ": round trip";
  }
  // A source already in the previous form is left unchanged and given no note. A source without
  // any onChange gets a note instead.
  const auto kept = qv::remove_is_snapshot_parameter(kJavaPrevious, "Java", "Fn");
  EXPECT_FALSE(kept.changed);
  EXPECT_FALSE(kept.note);
  EXPECT_EQ(qv::remove_is_snapshot_parameter("class C {}", "Kotlin").note,
            "no onChange declaration with a recognised signature was found; source left as is");
}

TEST(UdfSignatureRemove, RefusesBodiesThatReadTheFlagAndAmbiguousEntryPoints) {
  std::string reads = kJavaCurrent;
  // Inserts a read of the flag just before the return. Removal must then be refused with a message
  // naming the UDF and the previous declaration.
  reads.replace(reads.find("return new Pair"), 0, "if (isSnapshot) return null;\n    ");
  try {
    qv::remove_is_snapshot_parameter(reads, "Java", "Reader");
    ADD_FAILURE() << "no error";
  } catch (const qv::UdfSignatureError& e) {
    EXPECT_EQ(std::string(e.what()),
              "UDF 'Reader' reads 'isSnapshot', which only Vantor 2.3 and later pass to onChange. The target Vantor "
              "is older: upgrade it, or remove 'isSnapshot' from the UDF and declare the method as: " +
                  qv::previous_declaration(UdfLanguage::Java));
  }
  // Two copies of the class give two current-signature declarations, which are refused as
  // ambiguous.
  const std::string twice = std::string(kJavaCurrent) + kJavaCurrent;
  EXPECT_THROW(qv::remove_is_snapshot_parameter(twice, "Java"), qv::UdfSignatureError);
  // Repeats the call only to check the message text; EXPECT_THROW above has already proved it
  // throws.
  try {
    qv::remove_is_snapshot_parameter(twice, "Java");
  } catch (const qv::UdfSignatureError& e) {
    EXPECT_NE(std::string(e.what()).find("declares 2 onChange methods with the current signature"), std::string::npos);
  }
}

}  // namespace

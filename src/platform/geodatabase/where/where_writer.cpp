#include "platform/geodatabase/where/where_writer.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstddef>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/dates.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/where/where_depth.h"

namespace zandrel {
namespace {

using Kind = WhereNode::Kind;

// The field that `node` compares with `op` to a number, a text or a date, or null.
const WhereNode* ComparedField(const WhereNode& node, std::string_view op) {
  if (node.kind != Kind::kBinary || node.text != op || node.children[0].kind != Kind::kField) return nullptr;
  const Kind value = node.children[1].kind;
  return value == Kind::kNumber || value == Kind::kText || value == Kind::kDate ? &node.children[0] : nullptr;
}

// The operands of a run of OR or AND, where each stretch of comparisons of one field to values, "f = 1 OR f = 2" or
// "f <> 1 AND f <> 2", becomes "f IN (1, 2)" or "f NOT IN (1, 2)", which mean the same. An engine then looks each
// value up once, where it would compare the field with every value of a long list in turn, and SQLite also spends
// time on each pair of values while it compiles the clause (25 seconds for 100,000).
std::vector<WhereNode> GatherComparisons(const WhereNode& run) {
  const std::string_view op = run.text == "OR" ? "=" : run.text == "AND" ? "<>" : "";
  std::vector<WhereNode> operands;
  operands.reserve(run.children.size());
  for (size_t i = 0; i < run.children.size(); ++i) {
    const WhereNode* field = op.empty() ? nullptr : ComparedField(run.children[i], op);
    size_t end = i + 1;
    while (field && end < run.children.size()) {
      const WhereNode* next = ComparedField(run.children[end], op);
      if (!next || !EqualsNoCase(next->text, field->text)) break;
      ++end;
    }
    if (end - i < 2) {
      operands.push_back(run.children[i]);
      continue;
    }
    WhereNode in{Kind::kIn};
    in.negated = op == "<>";
    in.children.push_back(*field);
    for (size_t j = i; j < end; ++j) in.children.push_back(run.children[j].children[1]);
    operands.push_back(std::move(in));
    i = end - 1;
  }
  return operands;
}

class Writer {
 public:
  Writer(const Fields& fields, std::string_view table, WhereEngine engine)
      : fields_(fields),
        table_(table),
        postgres_(engine == WhereEngine::kPostgres),
        ogr_(engine == WhereEngine::kOgr) {}

  HRESULT Write(const WhereNode& node, std::string& sql) const {
    if (ogr_ && !in_values_ && ++ogr_terms_ > kMostOgrTerms) {
      return RefuseForOgr(
          fmt::format("a clause of more than {} names, values and operators, beside the values of IN "
                      "lists,",
                      kMostOgrTerms));
    }
    switch (node.kind) {
      case Kind::kField:
        return WriteField(node.text, sql);
      case Kind::kNumber:
        sql += node.text;
        return S_OK;
      case Kind::kText:
        sql += QuoteText(node.text);
        return S_OK;
      case Kind::kDate:
        sql += "TIMESTAMP " + QuoteText(FormatIsoDate(node.date));
        return S_OK;
      case Kind::kNull:
        sql += "NULL";
        return S_OK;
      case Kind::kBoolean:
        // GDAL's SQL reads TRUE and FALSE as names of fields.
        sql += ogr_ ? (node.text == "TRUE" ? "(1 = 1)" : "(1 = 0)") : node.text;
        return S_OK;
      case Kind::kNegate:
        return Enclose("-", node.children, "", sql);
      case Kind::kNot:
        return Enclose("NOT ", node.children, "", sql);
      case Kind::kBinary:
        return IsRegroupedRun(node) ? WriteRun(node, sql) : WriteChain(node, sql);
      case Kind::kLike:
        return WriteLike(node, sql);
      case Kind::kIn:
        return WriteIn(node, sql);
      case Kind::kBetween:
        return WriteBetween(node, sql);
      case Kind::kIsNull:
        return WriteIsNull(node, sql);
      case Kind::kCall:
        return WriteCall(node, sql);
      case Kind::kCast:
        return WriteCast(node, sql);
    }
    return Fail(E_UNEXPECTED, "A where clause holds a node of no known kind.");
  }

 private:
  HRESULT WriteField(std::string_view name, std::string& sql) const {
    const auto found =
        std::ranges::find_if(fields_, [&](const Field& field) { return EqualsNoCase(field.name, name); });
    if (found == fields_.end()) return Fail(GDB_E_FIELD_NOT_FOUND, "The table '{}' has no field '{}'.", table_, name);
    sql += QuoteIdentifier(found->name);
    return S_OK;
  }

  // "(prefix a separator b ...)".
  HRESULT Enclose(std::string_view prefix, const std::vector<WhereNode>& children, std::string_view separator,
                  std::string& sql) const {
    sql += '(';
    sql += prefix;
    RETURN_IF_FAILED(WriteList(children, 0, children.size(), separator, sql));
    sql += ')';
    return S_OK;
  }

  HRESULT WriteList(const std::vector<WhereNode>& nodes, size_t from, size_t to, std::string_view separator,
                    std::string& sql) const {
    for (size_t i = from; i < to; ++i) {
      if (i > from) sql += separator;
      RETURN_IF_FAILED(Write(nodes[i], sql));
    }
    return S_OK;
  }

  static std::string_view Not(const WhereNode& node) { return node.negated ? "NOT " : ""; }

  // PostgreSQL takes a backslash for the escape of a LIKE that names none, SQLite no character at all.
  HRESULT WriteLike(const WhereNode& node, std::string& sql) const {
    sql += '(';
    RETURN_IF_FAILED(Write(node.children[0], sql));
    sql += fmt::format(" {}LIKE ", Not(node));
    RETURN_IF_FAILED(Write(node.children[1], sql));
    if (node.children.size() > 2) {
      sql += " ESCAPE ";
      RETURN_IF_FAILED(Write(node.children[2], sql));
    } else if (postgres_) {
      sql += " ESCAPE ''";
    }
    sql += ')';
    return S_OK;
  }

  HRESULT WriteIn(const WhereNode& node, std::string& sql) const {
    if (ogr_ && node.children.size() - 1 > kMostOgrListValues) return WriteSplitIn(node, sql);
    sql += '(';
    RETURN_IF_FAILED(Write(node.children[0], sql));
    sql += fmt::format(" {}IN (", Not(node));
    in_values_ = true;
    const HRESULT hr = WriteList(node.children, 1, node.children.size(), ", ", sql);
    in_values_ = false;
    RETURN_IF_FAILED(hr);
    sql += "))";
    return S_OK;
  }

  // GDAL's SQL reads a list of some 5,000 values at most: a longer one is written as lists of a few thousand, joined
  // by OR, or by AND for NOT IN, which mean the same.
  HRESULT WriteSplitIn(const WhereNode& node, std::string& sql) const {
    std::vector<WhereNode> lists;
    for (size_t from = 1; from < node.children.size(); from += kMostOgrListValues) {
      WhereNode& list = lists.emplace_back(WhereNode{Kind::kIn});
      list.negated = node.negated;
      list.children.push_back(node.children[0]);
      const size_t to = std::min(node.children.size(), from + kMostOgrListValues);
      list.children.insert(list.children.end(), node.children.begin() + static_cast<ptrdiff_t>(from),
                           node.children.begin() + static_cast<ptrdiff_t>(to));
    }
    return WriteGroups(node.negated ? "AND" : "OR", lists, 0, lists.size(), sql);
  }

  static constexpr size_t kMostOgrListValues = 4000;

  // GDAL's SQL evaluates each row some twenty times slower than SQLite: for each name, value and operator some tenths
  // of a microsecond, where a list's value costs a few hundredths. This many take it some seconds over a thousand rows,
  // where the longest clause that is read would take minutes.
  static constexpr size_t kMostOgrTerms = 25000;

  HRESULT WriteBetween(const WhereNode& node, std::string& sql) const {
    sql += '(';
    RETURN_IF_FAILED(Write(node.children[0], sql));
    sql += fmt::format(" {}BETWEEN ", Not(node));
    RETURN_IF_FAILED(WriteList(node.children, 1, 3, " AND ", sql));
    sql += ')';
    return S_OK;
  }

  HRESULT WriteIsNull(const WhereNode& node, std::string& sql) const {
    sql += '(';
    RETURN_IF_FAILED(Write(node.children[0], sql));
    sql += fmt::format(" IS {}NULL)", Not(node));
    return S_OK;
  }

  // GDAL's SQL has SUBSTR alone of the functions, and no joining of texts.
  HRESULT RefuseForOgr(std::string_view what) const {
    return Fail(GDB_E_INVALID_SQL,
                "The where clause cannot be used on the table '{}': {} cannot be used on data that GDAL reads with its "
                "own SQL, such as a shapefile or a file geodatabase.",
                table_, what);
  }

  HRESULT WriteCall(const WhereNode& node, std::string& sql) const {
    if (ogr_ && node.text != "SUBSTR") return RefuseForOgr(fmt::format("the function {}", node.text));
    if (postgres_ && node.text == "ROUND") return Wrap("ROUND(CAST(", node.children[0], " AS NUMERIC))", sql);
    if (postgres_ && node.text == "SUBSTR") return WritePostgresSubstring(node.children, sql);
    sql += node.text + '(';
    RETURN_IF_FAILED(WriteList(node.children, 0, node.children.size(), ", ", sql));
    sql += ')';
    return S_OK;
  }

  // SQLite counts a negative start from the end of the text, and takes a negative length for the characters before
  // the start; PostgreSQL counts both from the first character, and refuses the length. Where the start and length
  // are numbers that are not negative the two agree, and the call is written as it stands. Otherwise the text and the
  // start are written more than once, so that calls nested in each other would double the SQL at each level: past a
  // bound, the clause is refused.
  HRESULT WritePostgresSubstring(const std::vector<WhereNode>& arguments, std::string& sql) const {
    if (std::ranges::all_of(arguments.begin() + 1, arguments.end(), IsCountingNumber)) {
      sql += "SUBSTR(";
      RETURN_IF_FAILED(WriteList(arguments, 0, arguments.size(), ", ", sql));
      sql += ')';
      return S_OK;
    }
    std::string text;
    std::string start;
    RETURN_IF_FAILED(Write(arguments[0], text));
    RETURN_IF_FAILED(Write(arguments[1], start));
    std::string length;
    if (arguments.size() == 3) RETURN_IF_FAILED(Write(arguments[2], length));
    if (text.size() + start.size() + length.size() > kMostRepeatedSql) {
      return Fail(GDB_E_INVALID_SQL,
                  "The where clause cannot be written for the database: it nests SUBSTR calls whose start or length is "
                  "not a number of 0 or more too deeply.");
    }
    start = fmt::format("(CASE WHEN {0} < 0 THEN LENGTH({1}) + {0} + 1 ELSE {0} END)", start, text);
    if (length.empty()) {
      sql += fmt::format("SUBSTR({}, {})", text, start);
      return S_OK;
    }
    sql += fmt::format("SUBSTR({0}, (CASE WHEN {2} < 0 THEN {1} + {2} ELSE {1} END), ABS({2}))", text, start, length);
    return S_OK;
  }

  // Of what is written more than once, the most bytes: at 64 KiB, a clause can make at most a few hundred KiB of SQL.
  static constexpr size_t kMostRepeatedSql = size_t{64} << 10;

  static bool IsCountingNumber(const WhereNode& node) {
    return node.kind == WhereNode::Kind::kNumber && !node.text.empty() &&
           std::ranges::all_of(node.text, [](char c) { return c >= '0' && c <= '9'; });
  }

  // PostgreSQL's INTEGER has 32 bits where SQLite's has 64; SQLite keeps the whole of a text cast to a length.
  HRESULT WriteCast(const WhereNode& node, std::string& sql) const {
    if (ogr_) return Wrap("CAST(", node.children[0], fmt::format(" AS {})", OgrType(node.text)), sql);
    if (postgres_) return Wrap("CAST(", node.children[0], fmt::format(" AS {})", PostgresType(node.text)), sql);
    const size_t length = node.text.find('(');
    if (length == std::string::npos) return Wrap("CAST(", node.children[0], fmt::format(" AS {})", node.text), sql);
    const std::string_view digits = std::string_view(node.text).substr(length + 1, node.text.size() - length - 2);
    return Wrap("SUBSTR(CAST(", node.children[0], fmt::format(" AS VARCHAR), 1, {})", digits), sql);
  }

  static std::string_view PostgresType(std::string_view type) { return type == "INTEGER" ? "BIGINT" : type; }
  // GDAL's SQL names a text CHARACTER, and cuts it to the length given.
  static std::string OgrType(std::string_view type) {
    if (type == "INTEGER") return "BIGINT";
    return type.starts_with("VARCHAR") ? "CHARACTER" + std::string(type.substr(7)) : std::string(type);
  }

  // "(a op b op c)", an operand as the engine takes it for the operator.
  HRESULT WriteChain(const WhereNode& node, std::string& sql) const {
    sql += '(';
    for (size_t i = 0; i < node.children.size(); ++i) {
      if (i > 0) sql += fmt::format(" {} ", node.text);
      RETURN_IF_FAILED(WriteOperand(node.text, node.children[i], i > 0, sql));
    }
    sql += ')';
    return S_OK;
  }

  HRESULT WriteRun(const WhereNode& node, std::string& sql) const {
    if (ogr_ && node.text == "||") return RefuseForOgr("||");
    const std::vector<WhereNode> operands = GatherComparisons(node);
    return WriteGroups(node.text, operands, 0, operands.size(), sql);
  }

  // A run of AND, OR or || as nested groups, so that the engine's expression is as deep as the logarithm of its
  // length; the operands keep their order.
  HRESULT WriteGroups(const std::string& op, const std::vector<WhereNode>& operands, size_t from, size_t to,
                      std::string& sql) const {
    sql += '(';
    for (const auto& [group_from, group_to] : RunGroups(from, to)) {
      if (group_from > from) sql += fmt::format(" {} ", op);
      RETURN_IF_FAILED(group_to - group_from == 1 ? WriteOperand(op, operands[group_from], group_from > 0, sql)
                                                  : WriteGroups(op, operands, group_from, group_to, sql));
    }
    sql += ')';
    return S_OK;
  }

  // PostgreSQL joins a number to a text but not two numbers, where SQLite joins anything as text, and it fails a
  // division by zero, which SQLite makes NULL.
  HRESULT WriteOperand(std::string_view op, const WhereNode& operand, bool after_first, std::string& sql) const {
    if (!postgres_) return Write(operand, sql);
    if (op == "||" && operand.kind != Kind::kText) return Wrap("CAST(", operand, " AS TEXT)", sql);
    if (after_first && (op == "/" || op == "%")) return Wrap("NULLIF(", operand, ", 0)", sql);
    return Write(operand, sql);
  }

  HRESULT Wrap(std::string_view before, const WhereNode& node, std::string_view after, std::string& sql) const {
    sql += before;
    RETURN_IF_FAILED(Write(node, sql));
    sql += after;
    return S_OK;
  }

  const Fields& fields_;
  std::string_view table_;
  bool postgres_;
  bool ogr_;
  mutable size_t ogr_terms_ = 0;    // Of the SQL written for GDAL so far.
  mutable bool in_values_ = false;  // While the values of an IN list are written.
};

}  // namespace

HRESULT WriteWhereSql(const WhereNode& tree, const Fields& fields, std::string_view table, WhereEngine engine,
                      std::string& sql) {
  sql.clear();
  return Writer(fields, table, engine).Write(tree, sql);
}

void CollectWhereFields(const WhereNode& tree, std::vector<std::string>& names) {
  if (tree.kind == Kind::kField) names.push_back(tree.text);
  for (const WhereNode& child : tree.children) CollectWhereFields(child, names);
}

}  // namespace zandrel

#include "platform/geodatabase/where/where_writer.h"

#include <fmt/core.h>

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/dates.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/query_filter.h"

namespace zandrel {
namespace {

using Kind = WhereNode::Kind;

class Writer {
 public:
  Writer(const Fields& fields, std::string_view table) : fields_(fields), table_(table) {}

  HRESULT Write(const WhereNode& node, std::string& sql) const {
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
        sql += node.text;
        return S_OK;
      case Kind::kNegate:
        return Enclose("-", node.children, "", sql);
      case Kind::kNot:
        return Enclose("NOT ", node.children, "", sql);
      case Kind::kBinary:
        return Enclose("", node.children, fmt::format(" {} ", node.text), sql);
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

  HRESULT WriteLike(const WhereNode& node, std::string& sql) const {
    sql += '(';
    RETURN_IF_FAILED(Write(node.children[0], sql));
    sql += fmt::format(" {}LIKE ", Not(node));
    RETURN_IF_FAILED(Write(node.children[1], sql));
    if (node.children.size() > 2) {
      sql += " ESCAPE ";
      RETURN_IF_FAILED(Write(node.children[2], sql));
    }
    sql += ')';
    return S_OK;
  }

  HRESULT WriteIn(const WhereNode& node, std::string& sql) const {
    sql += '(';
    RETURN_IF_FAILED(Write(node.children[0], sql));
    sql += fmt::format(" {}IN (", Not(node));
    RETURN_IF_FAILED(WriteList(node.children, 1, node.children.size(), ", ", sql));
    sql += "))";
    return S_OK;
  }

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

  HRESULT WriteCall(const WhereNode& node, std::string& sql) const {
    sql += node.text + '(';
    RETURN_IF_FAILED(WriteList(node.children, 0, node.children.size(), ", ", sql));
    sql += ')';
    return S_OK;
  }

  HRESULT WriteCast(const WhereNode& node, std::string& sql) const {
    sql += "CAST(";
    RETURN_IF_FAILED(Write(node.children[0], sql));
    sql += fmt::format(" AS {})", node.text);
    return S_OK;
  }

  const Fields& fields_;
  std::string_view table_;
};

}  // namespace

HRESULT WriteWhereSql(const WhereNode& tree, const Fields& fields, std::string_view table, std::string& sql) {
  sql.clear();
  return Writer(fields, table).Write(tree, sql);
}

void CollectWhereFields(const WhereNode& tree, std::vector<std::string>& names) {
  if (tree.kind == Kind::kField) names.push_back(tree.text);
  for (const WhereNode& child : tree.children) CollectWhereFields(child, names);
}

}  // namespace zandrel

#include "introspect/schema.hpp"

#include "base/utf8.hpp"

namespace quarvel::introspect {

namespace {

// The writers append each run of fixed text in one piece: a schema of
// thousands of tables is millions of punctuation characters, and appending
// them one by one was a noticeable part of writing the answer.

void write_optional_string(std::string& out, const std::optional<std::string>& v) {
  if (v) {
    append_json_string(out, *v);
  } else {
    out += "null";
  }
}

void write_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

void write_strings(std::string& out, const std::vector<std::string>& items) {
  if (items.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, items[i]);
  }
  out += ']';
}

void write_item(std::string& out, const Column& c);
void write_item(std::string& out, const IndexPart& p);
void write_item(std::string& out, const Index& ix);
void write_item(std::string& out, const Check& c);
void write_item(std::string& out, const Table& t);
void write_item(std::string& out, const Ref& r);
void write_item(std::string& out, const EnumValue& v);
void write_item(std::string& out, const Enum& e);
void write_item(std::string& out, const TableGroup& g);
void write_item(std::string& out, const NotCarried& n);

template <class T>
void write_list(std::string& out, const std::vector<T>& items) {
  if (items.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write_item(out, items[i]);
  }
  out += ']';
}

void write_item(std::string& out, const Column& c) {
  out += "{\"name\":";
  append_json_string(out, c.name);
  out += ",\"type\":{\"raw\":";
  append_json_string(out, c.type.raw);
  out += ",\"base\":";
  append_json_string(out, c.type.base);
  out += ",\"args\":";
  write_strings(out, c.type.args);
  out += c.type.array ? ",\"array\":true},\"pk\":" : ",\"array\":false},\"pk\":";
  out += c.pk ? "true,\"notNull\":" : "false,\"notNull\":";
  out += c.not_null ? "true,\"unique\":" : "false,\"unique\":";
  out += c.unique ? "true,\"increment\":" : "false,\"increment\":";
  write_bool(out, c.increment);
  if (c.default_value) {
    out += ",\"default\":{\"kind\":";
    append_json_string(out, default_kind_name(c.default_value->kind));
    out += ",\"value\":";
    append_json_string(out, c.default_value->value);
    out += '}';
  }
  if (c.note) {
    out += ",\"note\":";
    append_json_string(out, *c.note);
  }
  out += '}';
}

void write_item(std::string& out, const IndexPart& p) {
  out += p.kind == IndexPart::Kind::Column ? "{\"column\":" : "{\"expression\":";
  append_json_string(out, p.text);
  out += '}';
}

void write_item(std::string& out, const Index& ix) {
  if (ix.name) {
    out += "{\"name\":";
    append_json_string(out, *ix.name);
    out += ",\"parts\":";
  } else {
    out += "{\"parts\":";
  }
  write_list(out, ix.parts);
  out += ix.unique ? ",\"unique\":true,\"pk\":" : ",\"unique\":false,\"pk\":";
  write_bool(out, ix.pk);
  if (ix.type) {
    out += ",\"type\":";
    append_json_string(out, *ix.type);
  }
  if (ix.note) {
    out += ",\"note\":";
    append_json_string(out, *ix.note);
  }
  if (ix.constraint) out += ",\"constraint\":true";
  out += '}';
}

void write_item(std::string& out, const Check& c) {
  if (c.name) {
    out += "{\"name\":";
    append_json_string(out, *c.name);
    out += ",\"expression\":";
  } else {
    out += "{\"expression\":";
  }
  append_json_string(out, c.expression);
  out += '}';
}

void write_item(std::string& out, const Table& t) {
  out += "{\"id\":";
  append_json_string(out, t.id);
  out += ",\"schema\":";
  write_optional_string(out, t.schema);
  out += ",\"name\":";
  append_json_string(out, t.name);
  out += ",\"columns\":";
  write_list(out, t.columns);
  out += ",\"indexes\":";
  write_list(out, t.indexes);
  out += ",\"checks\":";
  write_list(out, t.checks);
  if (t.note) {
    out += ",\"note\":";
    append_json_string(out, *t.note);
  }
  out += '}';
}

void write_endpoint(std::string& out, const Endpoint& e) {
  out += "{\"table\":";
  append_json_string(out, e.table);
  out += ",\"columns\":";
  write_strings(out, e.columns);
  out += '}';
}

void write_item(std::string& out, const Ref& r) {
  out += "{\"id\":";
  append_json_string(out, r.id);
  if (r.name) {
    out += ",\"name\":";
    append_json_string(out, *r.name);
  }
  out += ",\"from\":";
  write_endpoint(out, r.from);
  out += ",\"to\":";
  write_endpoint(out, r.to);
  out += ",\"cardinality\":";
  append_json_string(out, cardinality_text(r.cardinality));
  if (r.on_delete) {
    out += ",\"onDelete\":";
    append_json_string(out, *r.on_delete);
  }
  if (r.on_update) {
    out += ",\"onUpdate\":";
    append_json_string(out, *r.on_update);
  }
  out += ",\"inline\":";
  write_bool(out, r.is_inline);
  out += '}';
}

void write_item(std::string& out, const EnumValue& v) {
  out += "{\"name\":";
  append_json_string(out, v.name);
  if (v.note) {
    out += ",\"note\":";
    append_json_string(out, *v.note);
  }
  out += '}';
}

void write_item(std::string& out, const Enum& e) {
  out += "{\"id\":";
  append_json_string(out, e.id);
  out += ",\"schema\":";
  write_optional_string(out, e.schema);
  out += ",\"name\":";
  append_json_string(out, e.name);
  out += ",\"values\":";
  write_list(out, e.values);
  out += '}';
}

void write_item(std::string& out, const TableGroup& g) {
  out += "{\"name\":";
  append_json_string(out, g.name);
  out += ",\"tables\":";
  write_strings(out, g.tables);
  if (g.color) {
    out += ",\"color\":";
    append_json_string(out, *g.color);
  }
  if (g.note) {
    out += ",\"note\":";
    append_json_string(out, *g.note);
  }
  out += '}';
}

void write_item(std::string& out, const NotCarried& n) {
  out += "{\"table\":";
  append_json_string(out, n.table);
  out += ",\"kind\":";
  append_json_string(out, n.kind);
  out += ",\"name\":";
  append_json_string(out, n.name);
  out += ",\"what\":";
  append_json_string(out, n.what);
  if (n.sql) {
    out += ",\"sql\":";
    append_json_string(out, *n.sql);
  }
  out += '}';
}

}  // namespace

std::string qualified_id(const std::optional<std::string>& schema, std::string_view name) {
  if (!schema) return std::string(name);
  std::string id = *schema;
  id += '.';
  id += name;
  return id;
}

Table Table::create(std::optional<std::string> schema, std::string name, std::optional<std::string> note) {
  Table t;
  t.id = qualified_id(schema, name);
  t.schema = std::move(schema);
  t.name = std::move(name);
  t.note = std::move(note);
  return t;
}

ColumnType column_type(std::string_view raw) {
  ColumnType t;
  t.raw = std::string(raw);
  t.array = raw.size() >= 2 && raw.ends_with("[]");
  std::string_view stem = raw;
  while (stem.ends_with("[]")) stem.remove_suffix(2);
  std::size_t open = stem.find('(');
  if (open == std::string_view::npos) {
    t.base = std::string(stem);
    return t;
  }
  t.base = std::string(trim_ascii_space(stem.substr(0, open)));
  std::string_view rest = stem.substr(open + 1);
  std::size_t close = rest.find(')');
  std::string_view arg_text = close == std::string_view::npos ? rest : rest.substr(0, close);
  for (;;) {
    std::size_t comma = arg_text.find(',');
    t.args.push_back(std::string(trim_ascii_space(arg_text.substr(0, comma))));
    if (comma == std::string_view::npos) break;
    arg_text.remove_prefix(comma + 1);
  }
  return t;
}

void apply_single_column_index_rule(Table& table) {
  for (const Index& ix : table.indexes) {
    if (ix.parts.size() != 1 || ix.parts[0].kind != IndexPart::Kind::Column) continue;
    for (Column& c : table.columns) {
      if (c.name != ix.parts[0].text) continue;
      if (ix.pk) c.pk = true;
      if (ix.unique && !ix.pk) c.unique = true;
      break;
    }
  }
}

std::string_view default_kind_name(DefaultKind kind) {
  switch (kind) {
    case DefaultKind::Number:
      return "number";
    case DefaultKind::String:
      return "string";
    case DefaultKind::Boolean:
      return "boolean";
    case DefaultKind::Null:
      return "null";
    case DefaultKind::Expression:
      return "expression";
  }
  return "expression";
}

std::string_view cardinality_text(Cardinality c) {
  switch (c) {
    case Cardinality::OneToOne:
      return "1-1";
    case Cardinality::OneToMany:
      return "1-n";
    case Cardinality::ManyToOne:
      return "n-1";
    case Cardinality::ManyToMany:
      return "n-n";
  }
  return "n-1";
}

void write_json(std::string& out, const Index& index) { write_item(out, index); }
void write_json(std::string& out, const Table& table) { write_item(out, table); }
void write_json(std::string& out, const Ref& ref) { write_item(out, ref); }
void write_json(std::string& out, const NotCarried& item) { write_item(out, item); }

void write_json(std::string& out, const Schema& s) {
  out += "{\"tables\":";
  write_list(out, s.tables);
  out += ",\"refs\":";
  write_list(out, s.refs);
  out += ",\"enums\":";
  write_list(out, s.enums);
  out += ",\"groups\":";
  write_list(out, s.groups);
  if (!s.not_carried.empty()) {
    out += ",\"notCarried\":";
    write_list(out, s.not_carried);
  }
  out += '}';
}

std::string index_json(const Index& index) {
  std::string out;
  write_json(out, index);
  return out;
}

std::string schema_json(const Schema& schema) {
  // A large schema is megabytes of text: room for it up front, rather than
  // copying the text again at each doubling. Generous on purpose; pages never
  // written cost nothing.
  std::size_t room = 64 + 256 * schema.refs.size();
  for (const Table& t : schema.tables)
    room += 512 + 256 * t.columns.size() + 192 * t.indexes.size() + 128 * t.checks.size();
  std::string out;
  out.reserve(room);
  write_json(out, schema);
  return out;
}

}  // namespace quarvel::introspect

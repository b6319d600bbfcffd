/*
 * Keeps rows in an in-memory SQLite table and answers a small SELECT dialect over them. A
 * statement is split into tokens, which StatementParser turns into SQL and a list of parameters,
 * handing the text inside CONTAINS to ContainsParser; search_execute then binds, runs and converts
 * the rows to JSON. Column names reach the SQL only through the fixed table kColumns and literals
 * only as bound parameters, so no text of the statement becomes SQL. search_service has to come
 * first, since it makes the table, the word_match function and the insert statement that the rest
 * relies on.
 */
#include "platform/winsim/search_index.h"

#include <sqlite3.h>

#include <cstring>
#include <optional>

#include "base/codec.h"
#include "base/text.h"
#include "platform/winsim/state.h"

namespace winsim {

namespace {

constexpr win::HRESULT kErrorsInCommand = static_cast<win::HRESULT>(0x80040E14u);  // DB_E_ERRORSINCOMMAND
constexpr win::HRESULT kInvalidArg = static_cast<win::HRESULT>(0x80070057u);

// The kind decides how search_execute reads the value back. A "time" spans seven stored columns
// and so seven result slots; the other kinds take one.
struct Column {
  const char* name;  // as the dialect spells it
  const char* kind;  // "text", "time", "u64", "number"
  const char* sql;   // the stored column(s)
  // What ORDER BY uses instead of the returned value: for a time the single packed number, for a
  // URL its UTF-8 text rather than the UTF-16 blob.
  const char* order_sql;
};

constexpr Column kColumns[] = {
    {"System.ItemNameDisplay", "text", "name", "name"},
    {"System.ItemUrl", "text", "url", "url_text"},
    {"System.ItemType", "text", "item_type", "item_type"},
    {"System.FileName", "text", "file_name", "fn_lower"},
    {"System.DateModified", "time", "t_y, t_mo, t_d, t_h, t_mi, t_s, t_f", "sort_time"},
    {"System.Size", "u64", "size", "size"},
    {"System.Search.Rank", "number", "rank", "rank"},
};

// Ignores case. The lengths are compared first because strncasecmp over name.size() characters
// would accept a mere beginning such as "System.Item". The result points into the static table, so
// it stays valid; an unknown name gives null.
const Column* find_column(const std::string& name) {
  for (const Column& c : kColumns)
    if (name.size() == std::strlen(c.name) && ::strncasecmp(name.c_str(), c.name, name.size()) == 0) return &c;
  return nullptr;
}

// CJK ideographs, by inclusive code point ranges. They are written without spaces between words,
// so word_match lets a word start at each one.
bool is_ideograph(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x3134F);
}

// Whether a word of the (lower-cased) file name begins with, or for an exact term equals, the term.
// Words are letter-and-digit runs, and every ideograph begins one.
bool word_match(std::u32string_view text, std::u32string_view term, bool prefix) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!base::is_alphanumeric(text[i])) continue;
    // Inside a run only an ideograph may start a word. In "report2024.txt" the words are
    // "report2024" and "txt", so the term "2024" finds nothing there, even as a prefix.
    if (i > 0 && base::is_alphanumeric(text[i - 1]) && !is_ideograph(text[i])) continue;
    // The word goes on to the end of the run even from an ideograph in its middle. A run of three
    // ideographs gives three words, of lengths 3, 2 and 1, so its middle character matches as a
    // prefix but not as an exact term.
    std::size_t end = i;
    while (end < text.size() && base::is_alphanumeric(text[end])) ++end;
    const std::u32string_view word = text.substr(i, end - i);
    if (prefix ? word.substr(0, term.size()) == term : word == term) return true;
  }
  return false;
}

// Called from SQL as word_match(text, term, prefix). A NULL argument gives 0 and not NULL, so a
// row without the name does not match a term, yet does match NOT of that term.
void sql_word_match(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const auto* term = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  if (!text || !term) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  sqlite3_result_int(ctx, word_match(base::utf8_to_utf32_lossy(text), base::utf8_to_utf32_lossy(term),
                                     sqlite3_value_int(argv[2]) != 0));
}

// ---- statements ----

struct Token {
  // The default kind is end, so a plain Token{} is the end marker.
  enum Kind { ident, number, string, symbol, end } kind = end;
  std::string text;  // UTF-8
};

// The test for c < 0x80 comes first because isalpha is undefined for values outside the range of
// unsigned char.
bool ident_start(char32_t c) { return (c < 0x80 && std::isalpha(static_cast<int>(c))) || c == '_'; }
// The dot belongs to identifiers, which makes "System.Size" one token.
bool ident_part(char32_t c) { return ident_start(c) || (c >= '0' && c <= '9') || c == '.'; }

// Gives nullopt for an unterminated string or a character outside the dialect, such as '<' or a
// double quote that is not inside a string.
std::optional<std::vector<Token>> tokenize(std::u32string_view s) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char32_t c = s[i];
    if (base::is_white_space(c)) {
      ++i;
    } else if (ident_start(c)) {
      // The narrowing to char loses nothing, as ident_part accepts ASCII only.
      Token t{Token::ident, {}};
      while (i < s.size() && ident_part(s[i])) t.text += static_cast<char>(s[i++]);
      out.push_back(t);
    } else if (c >= '0' && c <= '9') {
      Token t{Token::number, {}};
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') t.text += static_cast<char>(s[i++]);
      out.push_back(t);
    } else if (c == '\'') {
      Token t{Token::string, {}};
      ++i;
      for (;;) {
        if (i >= s.size()) return std::nullopt;  // unterminated
        if (s[i] == '\'') {
          // A doubled quote stands for one quote: 'it''s' gives it's.
          if (i + 1 < s.size() && s[i + 1] == '\'') {
            t.text += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        base::append_utf8(t.text, s[i++]);
      }
      out.push_back(t);
    } else if (c == ',' || c == '(' || c == ')' || c == '=' || c == '*') {
      out.push_back(Token{Token::symbol, std::string(1, static_cast<char>(c))});
      ++i;
    } else {
      return std::nullopt;
    }
  }
  // StatementParser relies on this last token: its reads past the end keep returning it.
  out.push_back(Token{});
  return out;
}

// Only identifiers count, so the quoted string 'select' is no keyword. Comparing the lengths keeps
// "ORDERS" from passing as ORDER.
bool keyword(const Token& t, const char* word) {
  return t.kind == Token::ident && t.text.size() == std::strlen(word) &&
         ::strncasecmp(t.text.c_str(), word, t.text.size()) == 0;
}

// The params stand in the order of the ? marks in sql, one for each mark. Code that adds a mark
// must add its value at the same place in the order.
struct Translation {
  std::string sql;
  std::vector<std::string> params;
};

// CONTAINS's own little language: double-quoted terms (a trailing * makes a prefix), AND, OR, NOT
// and parentheses. Each term becomes a bound parameter, never text of the statement.
class ContainsParser {
 public:
  // Keeps references to the column name and to out, which must outlive the parser. The column name
  // is spliced into the SQL, so it has to be a fixed name and never text from the statement.
  ContainsParser(std::u32string text, const char* column, Translation& out) : s_(std::move(text)), col_(column), out_(out) {}
  bool parse() {
    std::string sql;
    if (!parse_or(sql)) return false;
    skip();
    // Text left over is an error: two quoted terms with no operator between them are refused.
    if (i_ != s_.size()) return false;
    out_.sql += "(" + sql + ")";
    return true;
  }

 private:
  void skip() {
    while (i_ < s_.size() && base::is_white_space(s_[i_])) ++i_;
  }
  // Matches an operator in any case, given w in capitals, and moves on only when it matches.
  bool word(const char* w) {
    skip();
    const std::size_t n = std::strlen(w);
    if (i_ + n > s_.size()) return false;
    for (std::size_t k = 0; k < n; ++k) {
      const char32_t c = s_[i_ + k];
      if (c >= 0x80 || std::toupper(static_cast<int>(c)) != w[k]) return false;
    }
    // The operator must end here: "ORANGE" and "OR*" are not OR.
    if (i_ + n < s_.size() && (base::is_alphanumeric(s_[i_ + n]) || s_[i_ + n] == '*')) return false;
    i_ += n;
    return true;
  }
  // OR binds loosest, then AND, then NOT, because each level calls the next tighter one. a OR b
  // AND c becomes (a OR (b AND c)). Terms are pushed to out_.params as they are read, left to
  // right, which is also their order in the SQL.
  bool parse_or(std::string& sql) {
    if (!parse_and(sql)) return false;
    while (word("OR")) {
      std::string rhs;
      if (!parse_and(rhs)) return false;
      sql = "(" + sql + " OR " + rhs + ")";
    }
    return true;
  }
  bool parse_and(std::string& sql) {
    if (!parse_not(sql)) return false;
    while (word("AND")) {
      std::string rhs;
      if (!parse_not(rhs)) return false;
      sql = "(" + sql + " AND " + rhs + ")";
    }
    return true;
  }
  bool parse_not(std::string& sql) {
    if (word("NOT")) {
      std::string inner;
      if (!parse_not(inner)) return false;
      sql = "(NOT " + inner + ")";
      return true;
    }
    return parse_atom(sql);
  }
  bool parse_atom(std::string& sql) {
    skip();
    if (i_ >= s_.size()) return false;
    if (s_[i_] == '(') {
      ++i_;
      if (!parse_or(sql)) return false;
      skip();
      if (i_ >= s_.size() || s_[i_] != ')') return false;
      ++i_;
      sql = "(" + sql + ")";
      return true;
    }
    std::u32string term;
    // A quoted term runs to the next double quote, with no way to escape one. An unquoted term
    // stops at the first character that is neither alphanumeric nor a star.
    if (s_[i_] == '"') {
      const std::size_t close = s_.find(U'"', i_ + 1);
      if (close == std::u32string::npos) return false;
      term = s_.substr(i_ + 1, close - i_ - 1);
      i_ = close + 1;
    } else {
      while (i_ < s_.size() && (base::is_alphanumeric(s_[i_]) || s_[i_] == '*')) term += s_[i_++];
    }
    const bool prefix = !term.empty() && term.back() == '*';
    // One star is removed; another one, as in "rep**" or "r*p", is rejected by the loop below. A
    // lone star leaves an empty term, which is refused.
    if (prefix) term.pop_back();
    if (term.empty()) return false;
    // word_match compares against single words, so a phrase with a space or punctuation is
    // refused.
    for (char32_t c : term)
      if (!base::is_alphanumeric(c)) return false;
    std::string utf8;
    for (char32_t c : term) base::append_utf8(utf8, c);
    // The searched columns were lowered with the same function when the row was added.
    const std::string lower = base::to_lower(utf8);
    // A word match implies that the term occurs in the text, so the instr test narrows the rows
    // without changing the outcome. The term fills two marks and is pushed twice. For "Rep*" both
    // values are "rep" and the flag is 1.
    sql = std::string("(instr(") + col_ + ", ?) > 0 AND word_match(" + col_ + ", ?, " + (prefix ? "1" : "0") + "))";
    out_.params.push_back(lower);
    out_.params.push_back(lower);
    return true;
  }

  std::u32string s_;
  std::size_t i_ = 0;
  const char* col_;
  Translation& out_;
};

class StatementParser {
 public:
  // The tokens must not be empty, since peek and next compute t_.size() - 1.
  explicit StatementParser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  // Accepts SELECT, an optional TOP, columns, FROM SYSTEMINDEX, then optional WHERE and ORDER BY.
  // On failure out is untouched, but columns may already hold some entries.
  bool parse(Translation& out, std::vector<const Column*>& columns) {
    if (!keyword(next(), "SELECT")) return false;
    std::optional<std::string> top;
    if (keyword(peek(), "TOP")) {
      next();
      if (peek().kind != Token::number) return false;
      top = next().text;
    }
    do {
      const Token& c = next();
      const Column* col = c.kind == Token::ident ? find_column(c.text) : nullptr;
      if (!col) return false;
      columns.push_back(col);
    } while (symbol(","));
    if (!keyword(next(), "FROM") || !keyword(next(), "SYSTEMINDEX")) return false;
    std::string sql = "SELECT ";
    // The result slots follow the order of columns, which search_execute walks in step with them.
    for (std::size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + std::string(columns[i]->sql);
    sql += " FROM items";
    Translation where;
    if (keyword(peek(), "WHERE")) {
      next();
      if (!parse_or(where)) return false;
      sql += " WHERE " + where.sql;
    }
    if (keyword(peek(), "ORDER")) {
      next();
      if (!keyword(next(), "BY")) return false;
      sql += " ORDER BY ";
      bool first = true;
      do {
        const Token& c = next();
        const Column* col = c.kind == Token::ident ? find_column(c.text) : nullptr;
        if (!col) return false;
        std::string dir = "ASC";
        if (keyword(peek(), "ASC") || keyword(peek(), "DESC")) dir = keyword(next(), "DESC") ? "DESC" : "ASC";
        sql += (first ? "" : ", ") + std::string(col->order_sql) + " " + dir;
        first = false;
      } while (symbol(","));
      // Rows with equal sort keys come in the order of their rowid, so the answer does not vary
      // between runs.
      sql += ", rowid ASC";
    }
    if (peek().kind != Token::end) return false;
    out.params = std::move(where.params);
    if (top) {
      // Nine digits at most, so the largest limit is 999999999 and fits in 32 bits. LIMIT is the
      // last mark in the SQL, so its value goes after those of WHERE.
      if (top->size() > 9) return false;
      sql += " LIMIT ?";
      out.params.push_back(*top);
    }
    out.sql = sql;
    return true;
  }

 private:
  const Token& peek() const { return t_[std::min(i_, t_.size() - 1)]; }
  const Token& next() { return t_[std::min(i_++, t_.size() - 1)]; }
  bool symbol(const char* s) {
    if (peek().kind == Token::symbol && peek().text == s) {
      next();
      return true;
    }
    return false;
  }
  bool parse_or(Translation& out) {
    if (!parse_and(out)) return false;
    while (keyword(peek(), "OR")) {
      next();
      Translation rhs;
      if (!parse_and(rhs)) return false;
      join(out, " OR ", rhs);
    }
    return true;
  }
  bool parse_and(Translation& out) {
    if (!parse_not(out)) return false;
    while (keyword(peek(), "AND")) {
      next();
      Translation rhs;
      if (!parse_not(rhs)) return false;
      join(out, " AND ", rhs);
    }
    return true;
  }
  // Joins the SQL and the parameters both left to right, which keeps marks and values in step.
  static void join(Translation& out, const char* op, Translation& rhs) {
    out.sql = "(" + out.sql + op + rhs.sql + ")";
    out.params.insert(out.params.end(), rhs.params.begin(), rhs.params.end());
  }
  bool parse_not(Translation& out) {
    if (keyword(peek(), "NOT")) {
      next();
      if (!parse_not(out)) return false;
      out.sql = "(NOT " + out.sql + ")";
      return true;
    }
    return parse_predicate(out);
  }
  bool parse_predicate(Translation& out) {
    if (symbol("(")) {
      if (!parse_or(out) || !symbol(")")) return false;
      out.sql = "(" + out.sql + ")";
      return true;
    }
    if (keyword(peek(), "SCOPE")) {
      next();
      if (!symbol("=") || peek().kind != Token::string) return false;
      // Compares the beginning of the URL exactly, so % and _ have no special meaning as they
      // would with LIKE, and case counts. The same string fills both marks: peek reads it and next
      // then consumes it.
      out.sql = "(substr(url_text, 1, length(?)) = ?)";
      out.params.push_back(peek().text);
      out.params.push_back(next().text);
      return true;
    }
    if (keyword(peek(), "CONTAINS")) {
      next();
      if (!symbol("(")) return false;
      const Token& c = next();
      const Column* col = c.kind == Token::ident ? find_column(c.text) : nullptr;
      // Only the two name columns can be searched, each through its lower-cased copy; CONTAINS on
      // another column is refused.
      const char* target = !col                                                 ? nullptr
                           : std::strcmp(col->name, "System.FileName") == 0        ? "fn_lower"
                           : std::strcmp(col->name, "System.ItemNameDisplay") == 0 ? "name_lower"
                                                                                   : nullptr;
      if (!target || !symbol(",") || peek().kind != Token::string) return false;
      ContainsParser inner(base::utf8_to_utf32_lossy(next().text), target, out);
      return inner.parse() && symbol(")");
    }
    return false;
  }

  std::vector<Token> t_;
  std::size_t i_ = 0;
};

// Writes the low byte first whatever the byte order of the host: U+0041 becomes 41 00.
std::string utf16le(const std::u16string& s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

// Reads {"b": base64 of UTF-16LE}, the form search_execute also answers in. An odd number of bytes
// is refused. The casts to unsigned char stop a byte such as 0xE9 from being sign-extended into
// the other half of the unit.
std::optional<std::u16string> units_of(const json& v) {
  if (!v.is_object() || !v.contains("b") || !v["b"].is_string()) return std::nullopt;
  base::Result<std::string> bytes = base::base64_decode(v["b"].get<std::string>());
  if (!bytes || bytes->size() % 2) return std::nullopt;
  std::u16string out(bytes->size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>((*bytes)[2 * i]) |
                                   (static_cast<unsigned char>((*bytes)[2 * i + 1]) << 8));
  return out;
}

}  // namespace

struct SearchService {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  json statements = json::array();
  json faults = json::object();
  // The statement is finalized first because sqlite3_close refuses to close a connection that
  // still has one.
  ~SearchService() {
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
};

// Makes the service on the first call and keeps it in slot; later calls return the same one.
SearchService& search_service(std::shared_ptr<SearchService>& slot) {
  if (slot) return *slot;
  auto s = std::make_shared<SearchService>();
  sqlite3_open(":memory:", &s->db);
  // The numbered marks of the insert below follow this column order. The BLOB columns hold the
  // UTF-16LE that is returned, the TEXT columns the UTF-8 that is compared.
  sqlite3_exec(s->db,
               "CREATE TABLE items(name BLOB, url BLOB, item_type BLOB, file_name BLOB, url_text TEXT, "
               "fn_lower TEXT, name_lower TEXT, t_y INT, t_mo INT, t_d INT, t_h INT, t_mi INT, t_s INT, t_f INT, "
               "sort_time INT, size INT, rank REAL)",
               nullptr, nullptr, nullptr);
  sqlite3_create_function(s->db, "word_match", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, sql_word_match, nullptr,
                          nullptr);
  // Prepared after the table exists, as preparing against a missing table fails.
  sqlite3_prepare_v2(s->db,
                     "INSERT INTO items VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
                     -1, &s->insert, nullptr);
  slot = s;
  return *slot;
}

// Adds the rows in one transaction: if an insert fails, the rows before it are rolled back too.
win::HRESULT search_add_rows(SearchService& s, const json& rows, std::string& error) {
  if (!rows.is_array()) {
    error = "rows must be a list";
    return kInvalidArg;
  }
  sqlite3_exec(s.db, "BEGIN", nullptr, nullptr, nullptr);
  for (const json& row : rows) {
    sqlite3_reset(s.insert);
    // A reset keeps the old bindings. Without this a row with no size would take the size of the
    // row before it.
    sqlite3_clear_bindings(s.insert);
    // Binds the value and also returns it for the derived columns. A missing or undecodable value
    // stays unbound, which inserts NULL. SQLITE_TRANSIENT makes SQLite copy the bytes, since b
    // ends with the block.
    auto text = [&](int index, const char* key) {
      std::optional<std::u16string> u = row.contains(key) ? units_of(row[key]) : std::nullopt;
      if (u) {
        const std::string b = utf16le(*u);
        sqlite3_bind_blob(s.insert, index, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
      }
      return u;
    };
    const std::optional<std::u16string> name = text(1, "name");
    const std::optional<std::u16string> url = text(2, "url");
    text(3, "type");
    std::optional<std::u16string> file = text(4, "file_name");
    // A row without a file name takes the display name, both for the answer and for searching.
    if (!file && name) {
      const std::string b = utf16le(*name);
      sqlite3_bind_blob(s.insert, 4, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
      file = name;
    }
    if (url) sqlite3_bind_text(s.insert, 5, base::utf16_to_utf8_lossy(*url).c_str(), -1, SQLITE_TRANSIENT);
    if (file) sqlite3_bind_text(s.insert, 6, base::to_lower(base::utf16_to_utf8_lossy(*file)).c_str(), -1, SQLITE_TRANSIENT);
    if (name) sqlite3_bind_text(s.insert, 7, base::to_lower(base::utf16_to_utf8_lossy(*name)).c_str(), -1, SQLITE_TRANSIENT);
    const json& t = row.contains("time") ? row["time"] : json();
    // A time of another shape leaves its seven parts and the sort key NULL.
    if (t.is_array() && t.size() == 7) {
      long long key = 0;
      for (int k = 0; k < 7; ++k) {
        const long long v = t[k].is_number_integer() ? t[k].get<long long>() : 0;
        sqlite3_bind_int64(s.insert, 8 + k, v);
        // Packs the first six parts two decimal digits at a time, so that numeric order is time
        // order: 2024, 3, 5, 14, 7, 9 gives 20240305140709.
        if (k < 6) key = key * 100 + v;
      }
      sqlite3_bind_int64(s.insert, 15, key);
    }
    // SQLite integers are signed, so the 64 bits are stored as they are and cast back on reading.
    if (row.contains("size") && row["size"].is_number_unsigned())
      sqlite3_bind_int64(s.insert, 16, static_cast<sqlite3_int64>(row["size"].get<std::uint64_t>()));
    sqlite3_bind_double(s.insert, 17, row.contains("rank") && row["rank"].is_number() ? row["rank"].get<double>() : 0);
    if (sqlite3_step(s.insert) != SQLITE_DONE) {
      error = sqlite3_errmsg(s.db);
      sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
      return kInvalidArg;
    }
  }
  sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr);
  return 0;
}

// Removes the rows only; the recorded statements and the faults stay.
void search_clear(SearchService& s) { sqlite3_exec(s.db, "DELETE FROM items", nullptr, nullptr, nullptr); }

SearchAnswer search_execute(SearchService& s, const std::u16string& statement) {
  SearchAnswer a;
  // Each return goes through here, so refused statements are recorded as well as those that ran.
  auto record = [&](win::HRESULT hr) {
    a.hr = hr;
    keep_latest(s.statements, json{{"text", base::utf16_to_utf8_lossy(statement)}, {"hr", hr}});
    return a;
  };
  // Text that does not convert is refused, while the record keeps a lossy form of it.
  base::Result<std::string> utf8 = base::utf16_to_utf8(statement);
  if (!utf8) return record(kErrorsInCommand);
  std::optional<std::vector<Token>> tokens = tokenize(base::utf8_to_utf32_lossy(*utf8));
  if (!tokens) return record(kErrorsInCommand);
  Translation tr;
  std::vector<const Column*> columns;
  if (!StatementParser(std::move(*tokens)).parse(tr, columns)) return record(kErrorsInCommand);

  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(s.db, tr.sql.c_str(), -1, &q, nullptr) != SQLITE_OK) return record(kErrorsInCommand);
  // SQLite counts parameters from 1. The limit is bound as text too, and SQLite converts it to an
  // integer.
  for (std::size_t i = 0; i < tr.params.size(); ++i)
    sqlite3_bind_text(q, static_cast<int>(i + 1), tr.params[i].c_str(), -1, SQLITE_TRANSIENT);
  for (const Column* c : columns) a.columns.push_back(json{{"name", c->name}, {"kind", c->kind}});
  while (sqlite3_step(q) == SQLITE_ROW) {
    json row = json::array();
    // The result slot, which is not the index of the column: with System.DateModified and then
    // System.Size, the time takes slots 0 to 6 and the size slot 7.
    int at = 0;
    for (const Column* c : columns) {
      const std::string_view kind = c->kind;
      if (kind == "time") {
        // The first part speaks for all seven, as they are bound together or not at all.
        if (sqlite3_column_type(q, at) == SQLITE_NULL) {
          row.push_back(nullptr);
        } else {
          json t = json::array();
          for (int k = 0; k < 7; ++k) t.push_back(sqlite3_column_int64(q, at + k));
          row.push_back(t);
        }
        at += 7;
        continue;
      }
      if (sqlite3_column_type(q, at) == SQLITE_NULL) {
        row.push_back(nullptr);
      } else if (kind == "text") {
        // SQLite gives a null pointer for an empty blob, hence the fallback to "".
        const auto* p = static_cast<const char*>(sqlite3_column_blob(q, at));
        row.push_back(json{{"b", base::base64_encode(std::string_view(p ? p : "", sqlite3_column_bytes(q, at)))}});
      } else if (kind == "u64") {
        row.push_back(static_cast<std::uint64_t>(sqlite3_column_int64(q, at)));
      } else {
        row.push_back(sqlite3_column_double(q, at));
      }
      ++at;
    }
    a.rows.push_back(std::move(row));
  }
  sqlite3_finalize(q);
  return record(0);
}

json search_statements(const SearchService& s) { return s.statements; }
// Returned by reference so that the caller can change the faults in place; search_statements gives
// a copy.
json& search_faults(SearchService& s) { return s.faults; }

}  // namespace winsim

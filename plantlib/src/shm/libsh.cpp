// The shared-memory variable table through the run-time loaded libsh.
#include "plantlib/libsh.hpp"

#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>

#include "text/utf8.hpp"

#ifdef _WIN32
#include "io/windows_api.hpp"
#else
#include <dlfcn.h>
#endif

namespace plantlib {

// ---------------------------------------------------------------------------------------------
// CellValue

namespace {
const char* kind_words(CellValue::Kind k) {
    switch (k) {
        case CellValue::Kind::integer: return "an int";
        case CellValue::Kind::real: return "a float";
        case CellValue::Kind::bytes: return "a byte string";
    }
    return "a value";
}
}  // namespace

// The length is checked before it is narrowed to the eight bits of size_. An empty view may carry
// a null pointer, which memcpy must not get even for zero bytes.
CellValue CellValue::bytes(std::string_view b) {
    if (b.size() > max_bytes)
        throw ValueError("byte string too long (" + std::to_string(b.size()) + " bytes, at most " +
                         std::to_string(max_bytes) + ")");
    CellValue v;
    v.kind_ = Kind::bytes;
    v.size_ = static_cast<std::uint8_t>(b.size());
    if (!b.empty()) std::memcpy(v.b_, b.data(), b.size());
    return v;
}

// The accessors never convert: an int read with as_real() throws just as a byte string would.
std::int64_t CellValue::as_int() const {
    if (kind_ != Kind::integer) throw TypeError(std::string("value is ") + kind_words(kind_) + ", not an int");
    return i_;
}

double CellValue::as_real() const {
    if (kind_ != Kind::real) throw TypeError(std::string("value is ") + kind_words(kind_) + ", not a float");
    return d_;
}

// The view points into this object, so it must not outlive it.
std::string_view CellValue::as_bytes() const {
    if (kind_ != Kind::bytes) throw TypeError(std::string("value is ") + kind_words(kind_) + ", not a byte string");
    return {b_, size_};
}

std::string_view CellValue::kind_name(Kind k) noexcept {
    switch (k) {
        case Kind::integer: return "int";
        case Kind::real: return "float";
        case Kind::bytes: return "str";
    }
    return "int";
}

Value CellValue::to_value() const {
    switch (kind_) {
        case Kind::integer: return Value(i_);
        case Kind::real: return Value(d_);
        case Kind::bytes: return Value(Bytes{std::string(b_, size_)});
    }
    return Value();
}

// The kinds have to agree first, so int 1 and real 1.0 differ. Reals follow the language's ==,
// which makes NaN unequal to itself; same_cell_value is there for callers who need otherwise. Of a
// byte string only the first size_ bytes count.
bool operator==(const CellValue& a, const CellValue& b) noexcept {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case CellValue::Kind::integer: return a.i_ == b.i_;
        case CellValue::Kind::real: return a.d_ == b.d_;
        case CellValue::Kind::bytes: return a.size_ == b.size_ && std::memcmp(a.b_, b.b_, a.size_) == 0;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// SharedLibrary

#ifdef _WIN32
namespace {
// The error code is fetched first because later calls may overwrite it. With
// FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address through the
// cast argument, so it has to be released with LocalFree. System messages end in a line break,
// which is cut off to let the text stand inside a longer message.
std::string last_error_text() {
    const DWORD code = GetLastError();
    char* buf = nullptr;
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPSTR>(&buf), 0, nullptr);
    std::string text = n && buf ? std::string(buf, n) : "error " + std::to_string(code);
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}
}  // namespace

SharedLibrary::SharedLibrary(const std::string& file) {
    // The loader wants backslashes; "\\kelsys\\..." is then taken from the current drive's root.
    std::string path = file;
    for (char& c : path)
        if (c == '/') c = '\\';
    handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    if (!handle_) throw LibraryError(file + ": " + last_error_text());
}

SharedLibrary::~SharedLibrary() {
    if (handle_) FreeLibrary(reinterpret_cast<HMODULE>(handle_));
}

void* SharedLibrary::symbol(const char* name) const {
    FARPROC p = GetProcAddress(reinterpret_cast<HMODULE>(handle_), name);
    if (!p) throw LibraryError(std::string(name) + ": " + last_error_text());
    return reinterpret_cast<void*>(p);
}
#else
SharedLibrary::SharedLibrary(const std::string& file) {
    // RTLD_NOW resolves the library's undefined functions at once, so a missing one fails here and
    // not at some later call. RTLD_LOCAL keeps its symbols from serving libraries loaded
    // afterwards.
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* err = dlerror();
        throw LibraryError(err ? err : file + ": cannot be loaded");
    }
}

SharedLibrary::~SharedLibrary() {
    if (handle_) dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const {
    // Clears an older error, so that the text fetched below belongs to this look-up.
    dlerror();
    void* p = handle_ ? dlsym(handle_, name) : nullptr;
    if (!p) {
        const char* err = dlerror();
        throw LibraryError(err ? err : std::string(name) + ": no such function in the library");
    }
    return p;
}
#endif

// The old handle moves into a local whose destructor unloads it at the end of the block, after the
// new handle is in place. The self-check keeps an object assigned to itself from unloading its own
// library.
SharedLibrary& SharedLibrary::operator=(SharedLibrary&& o) noexcept {
    if (this != &o) {
        SharedLibrary old(std::move(*this));
        handle_ = std::exchange(o.handle_, nullptr);
    }
    return *this;
}

// ---------------------------------------------------------------------------------------------
// ShCell

namespace {

// Copying the bytes needs no alignment of p and breaks no aliasing rule, which reading through a
// cast pointer could.
template <class T>
T load(const unsigned char* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void store(unsigned char* p, T v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

// A cell type code as it goes into a message; a control byte would cut a C string or hide itself.
std::string code_text(char c) {
    // Going through unsigned char keeps bytes from 0x80 up from turning negative where char is
    // signed. Byte 7, for example, comes out as \x07.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) return std::string(1, c);
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", u);
    return buf;
}

std::string about(std::string_view name, char type) {
    std::string s;
    if (!name.empty()) {
        s += name;
        s += ": ";
    }
    s += "a cell of type ";
    s += code_text(type);
    return s;
}

// Never returns, so callers can go straight on to as_int() and its like after the check.
[[noreturn]] void refuse(std::string_view name, char type, std::string_view wants, const CellValue& v) {
    throw TypeError(about(name, type) + " takes " + std::string(wants) + ", not " + kind_words(v.kind()));
}

}  // namespace

// Looks only at the type code and never at data_, so it also works on a cell built with a null
// pointer, as NodeMetrics::birth does.
CellValue::Kind ShCell::kind() const noexcept {
    switch (type_) {
        case 'D': return CellValue::Kind::real;
        case '$': return CellValue::Kind::bytes;
        default: return CellValue::Kind::integer;
    }
}

// The code decides width and sign: the bytes FF FF are -1 in an 'M' cell and 65535 in a 'W' cell.
// Any code without a case of its own is read as text, which is right only because the KelLibSh
// constructor admits no unknown codes.
CellValue ShCell::read() const noexcept {
    switch (type_) {
        case 'B':
        case 'O':
        case 'H': return CellValue(load<std::uint8_t>(data_));
        case 'M': return CellValue(load<std::int16_t>(data_));
        case 'W': return CellValue(load<std::uint16_t>(data_));
        case 'L': return CellValue(load<ItemLong>(data_));
        case 'D': return CellValue(load<double>(data_));
        default: {
            // One copy of the whole field first, so that the NUL search and the bytes handed out
            // come from the same instant even while the control system rewrites the text.
            char buf[CellValue::max_bytes];
            std::memcpy(buf, data_, sizeof buf);
            const void* nul = std::memchr(buf, 0, sizeof buf);
            // A text that fills the whole field has no NUL, and its length is then the field's
            // size.
            const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - buf) : sizeof buf;
            return CellValue::bytes(std::string_view(buf, n));
        }
    }
}

// It is const because the cell object stays as it is; only the memory it points to changes. The
// kind is checked before anything is stored, so a refused value leaves that memory untouched. The
// name serves the error message alone.
void ShCell::write(const CellValue& v, std::string_view name) const {
    switch (type_) {
        case 'B':
        case 'O':
        case 'H':
        case 'M':
        case 'W':
        case 'L': {
            if (!v.is_int()) refuse(name, type_, "an int", v);
            // Two's-complement truncation: the low bits of the 64-bit value are the value
            // reduced modulo 2^width.
            const auto u = static_cast<std::uint64_t>(v.as_int());
            // For example 70000 into a 'W' cell stores 4464, and -1 into a 'B' cell stores 255.
            // The unsigned types also serve signed cells, as the bits are the same: 40000 in an
            // 'M' cell reads back as -25536.
            if (type_ == 'M' || type_ == 'W')
                store(data_, static_cast<std::uint16_t>(u));
            else if (type_ == 'L')
                store(data_, static_cast<std::make_unsigned_t<ItemLong>>(u));
            else
                store(data_, static_cast<std::uint8_t>(u));
            return;
        }
        // An int is accepted for a real cell, though a real is refused for an int cell. Beyond
        // 2^53 in size the int may be rounded.
        case 'D':
            // A 64-bit integer always has a nearest double, so no integer overflows here.
            if (v.is_real())
                store(data_, v.as_real());
            else if (v.is_int())
                store(data_, static_cast<double>(v.as_int()));
            else
                refuse(name, type_, "a float", v);
            return;
        default:
            if (!v.is_bytes()) refuse(name, type_, "a byte string", v);
            write_bytes(v.as_bytes(), name);
            return;
    }
}

// Type and length are checked here too, because KelLibSh::write_bytes comes here without passing
// through write().
void ShCell::write_bytes(std::string_view b, std::string_view name) const {
    // The empty byte string is there only to give refuse() a value whose kind it can name.
    if (type_ != '$') refuse(name, type_, kind() == CellValue::Kind::real ? "a float" : "an int", CellValue::bytes({}));
    if (b.size() > CellValue::max_bytes)
        throw ValueError(about(name, type_) + ": byte string too long (" + std::to_string(b.size()) +
                         " bytes, at most " + std::to_string(CellValue::max_bytes) + ")");
    if (!b.empty()) std::memcpy(data_, b.data(), b.size());
    // A text shorter than the field gets a NUL, and one that fills it gets none, which is how
    // read() finds the length. Bytes behind the NUL keep their old content. A NUL inside b ends
    // the text early on the next read.
    if (b.size() < CellValue::max_bytes) data_[b.size()] = 0;
}

// ---------------------------------------------------------------------------------------------
// KelLibSh

namespace {

#if !defined(_WIN32) && !defined(__linux__)
#if defined(__APPLE__)
constexpr const char* platform_name = "darwin";
#elif defined(__FreeBSD__)
constexpr const char* platform_name = "freebsd";
#else
constexpr const char* platform_name = "unknown";
#endif
#endif

// ShCell relies on this check: its switches handle any other code through their default branch.
[[maybe_unused]] bool known_type(char c) {
    return c == 'B' || c == 'O' || c == 'H' || c == 'M' || c == 'W' || c == 'L' || c == 'D' || c == '$';
}

[[maybe_unused]] std::string hex_byte(unsigned char b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", b);
    return buf;
}

}  // namespace

std::string KelLibSh::default_library() {
#ifdef _WIN32
    return "/kelsys/libsh64.dll";
#else
    return "libsh.so";
#endif
}

// Loads the library, compares the record size, opens the table and indexes its records. names_
// holds the distinct names in record order, order_ holds the matching cell at the same position,
// and cells_ finds a cell by name. An empty argument means default_library().
KelLibSh::KelLibSh(const std::string& library) {
#if !defined(_WIN32) && !defined(__linux__)
    (void)library;
    throw Error(std::string("Unsupported platform (") + platform_name + ")");
#else
    lib_ = SharedLibrary(library.empty() ? default_library() : library);
    // Every function is looked up before any is called, so that a library missing one of them
    // is refused before LibShOpen has set anything up.
    auto item_size = reinterpret_cast<std::int32_t (*)()>(lib_.symbol("LibShGetItemSize"));
    auto open = reinterpret_cast<void (*)()>(lib_.symbol("LibShOpen"));
    auto pointer = reinterpret_cast<void* (*)()>(lib_.symbol("LibShGetPointer"));
    auto count = reinterpret_cast<std::int32_t (*)()>(lib_.symbol("LibShGetNumberOfItems"));
    auto close_fn = reinterpret_cast<void (*)()>(lib_.symbol("LibShClose"));

    // Nothing is open yet at this point, so a size mismatch has nothing to close.
    const std::int32_t local = static_cast<std::int32_t>(sizeof(Item));
    const std::int32_t theirs = item_size();
    if (local != theirs)
        throw Error("Item structure size mismatch (" + std::to_string(local) + " " + std::to_string(theirs) + ")");

    open();
    // Set only after open() has returned, so close() never calls LibShClose on a table that was
    // not opened.
    close_fn_ = close_fn;
    try {
        auto* base = static_cast<unsigned char*>(pointer());
        const std::int32_t n = count();
        if (n > 0 && !base)
            throw Error("the shared-memory library reports " + std::to_string(n) + " variables but no table");
        // A count of zero or below gives an empty table and no error here; open_existing() is what
        // turns that into NoTableError.
        const std::size_t items = n > 0 ? static_cast<std::size_t>(n) : 0;
        names_.reserve(items);
        order_.reserve(items);
        cells_.reserve(items);
        for (std::size_t i = 0; i < items; ++i) {
            unsigned char* rec = base + i * sizeof(Item);
            const char* raw = reinterpret_cast<const char*>(rec + offsetof(Item, name));
            // The search stops at the end of the field, since a name that fills it has no NUL.
            const void* nul = std::memchr(raw, 0, sizeof(Item::name));
            const std::string_view name(
                raw, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - raw) : sizeof(Item::name));
            // Checking the names once here means later steps that need UTF-8, such as
            // unicode_lower, do not fail on a name taken from the table.
            if (const auto at = text::utf8_error_offset(name); at != std::string_view::npos)
                throw EncodingError("name of shared-memory record " + std::to_string(i) + " is not valid UTF-8: byte " +
                                    hex_byte(static_cast<unsigned char>(name[at])) + " at position " +
                                    std::to_string(at));
            const char type = static_cast<char>(rec[offsetof(Item, type)]);
            if (static_cast<unsigned char>(type) >= 0x80)
                throw EncodingError("type code of shared-memory variable " + std::string(name) +
                                    " is not ASCII: byte " + hex_byte(static_cast<unsigned char>(type)));
            if (!known_type(type)) throw TypeError(std::string(name) + " has unknown type " + code_text(type));

            // The cell holds the address of the live data and no copy, so each read sees the
            // current content.
            const ShCell cell(rec + offsetof(Item, data), type);
            auto it = cells_.find(name);
            if (it != cells_.end()) {
                // A repeated name keeps its first position and takes the later record's cell.
                it->second = cell;
            } else {
                // order_ keeps the address of the value inside cells_, so the map must not move
                // its elements when it grows. It also means that a later record of the same name,
                // which overwrites that value, is seen through order_ as well.
                it = cells_.emplace(std::string(name), cell).first;
                names_.push_back(it->first);
                order_.push_back(&it->second);
            }
        }
    } catch (...) {
        // A constructor that throws does not get its destructor run, so the opened table has to be
        // closed here.
        close();
        throw;
    }
#endif
}

// The body runs before the members are destroyed, so LibShClose is called while lib_ is still
// loaded.
KelLibSh::~KelLibSh() { close(); }

// Taking the pointer out first makes a second call do nothing. The index stays filled, but its
// cells point into the table the library handed out, so they must not be used after this.
void KelLibSh::close() noexcept {
    if (auto f = std::exchange(close_fn_, nullptr)) f();
}

// Refuses an empty table, where the plain constructor accepts it. When it throws, the local table
// is closed by its destructor.
KelLibSh KelLibSh::open_existing(const std::string& library) {
    KelLibSh table(library);
    if (table.empty()) {
        const std::string file = library.empty() ? default_library() : library;
        throw NoTableError("no shared-memory table in " + file + " (is the control system running?)");
    }
    return table;
}

// Clearing the source's close_fn_ leaves one owner, so LibShClose runs once. Moving the map hands
// over its elements in place, which keeps the addresses in order_ valid.
KelLibSh::KelLibSh(KelLibSh&& o) noexcept
    : lib_(std::move(o.lib_)),
      close_fn_(std::exchange(o.close_fn_, nullptr)),
      names_(std::move(o.names_)),
      cells_(std::move(o.cells_)),
      order_(std::move(o.order_)) {}

// The order matters: the old table is closed while its library is still loaded, and lib_ comes
// last because assigning it unloads that library.
KelLibSh& KelLibSh::operator=(KelLibSh&& o) noexcept {
    if (this != &o) {
        close();
        close_fn_ = std::exchange(o.close_fn_, nullptr);
        names_ = std::move(o.names_);
        cells_ = std::move(o.cells_);
        order_ = std::move(o.order_);
        lib_ = std::move(o.lib_);
    }
    return *this;
}

// Gives null for an unknown name, where cell() throws KeyError. The pointer lasts only as long as
// the map entry, so it must not outlive this table.
const ShCell* KelLibSh::find(std::string_view name) const noexcept {
    auto it = cells_.find(name);
    return it == cells_.end() ? nullptr : &it->second;
}

const ShCell& KelLibSh::cell(std::string_view name) const {
    if (const ShCell* c = find(name)) return *c;
    throw KeyError("no variable '" + std::string(name) + "' in the shared-memory table");
}

CellValue KelLibSh::read(std::string_view name) const { return cell(name).read(); }

void KelLibSh::write(std::string_view name, const CellValue& v) { cell(name).write(v, name); }

void KelLibSh::write_bytes(std::string_view name, std::string_view b) { cell(name).write_bytes(b, name); }

// The set of variables is fixed when the table is opened, so every name is refused, known or not.
void KelLibSh::erase(std::string_view) { throw NotImplementedError(); }

bool KelLibSh::contains(std::string_view name) const noexcept { return find(name) != nullptr; }

// The cells are read one after another while the control system may be writing, so the values need
// not all come from one instant.
CellMap KelLibSh::copy() const {
    CellMap out;
    out.reserve(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) out.set(names_[i], order_[i]->read());
    return out;
}

std::optional<CellValue> KelLibSh::get(std::string_view name) const {
    if (const ShCell* c = find(name)) return c->read();
    return std::nullopt;
}

CellValue KelLibSh::get(std::string_view name, const CellValue& fallback) const {
    if (const ShCell* c = find(name)) return c->read();
    return fallback;
}

// A repeated name is read once and keeps that first reading. An unknown name throws KeyError out
// of read(), and the values gathered so far are lost.
CellMap KelLibSh::get_many(std::span<const std::string> names) const {
    CellMap out;
    for (const auto& n : names)
        if (!out.contains(n)) out.set(n, read(n));
    return out;
}

CellMap KelLibSh::get_many(std::initializer_list<std::string_view> names) const {
    CellMap out;
    for (const auto n : names)
        if (!out.contains(n)) out.set(std::string(n), read(n));
    return out;
}

char KelLibSh::type(std::string_view name) const { return cell(name).type(); }

// Pairs by position, since order_[i] is the cell of names_[i]; no look-up by name is needed.
std::vector<std::pair<std::string, char>> KelLibSh::types() const {
    std::vector<std::pair<std::string, char>> out;
    out.reserve(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) out.emplace_back(names_[i], order_[i]->type());
    return out;
}

}  // namespace plantlib

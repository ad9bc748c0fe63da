#pragma once
// The control system's shared-memory variable table, reached through the plant's shared-memory
// library (libsh), loaded at run time. KelLibSh offers the table as a map from variable name to
// the live value of that variable: nothing is cached, every read shows what shared memory holds at
// that instant and every write lands in shared memory at once.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plantlib/errors.hpp"
#include "plantlib/value.hpp"

namespace plantlib {

// Removal of a variable from the table: never possible. Carries no message.
class NotImplementedError : public Error {
public:
    NotImplementedError() : Error("") {}
};

// The run-time loader could not load the library or find one of its functions; the message is
// the loader's own.
class LibraryError : public Error {
public:
    using Error::Error;
};

// The library is there, but the control system has no table in it (not started yet, stopped, or
// a table without variables): "no shared-memory table in libsh.so (is the control system
// running?)".
class NoTableError : public Error {
public:
    using Error::Error;
};

// ---------------------------------------------------------------------------------------------
// Item: one record of the shared table, exactly as libsh lays it out (C layout, natural
// alignment, little-endian). Records follow one another with no gap, so the stride is the size.
// Both platform layouts are spelled out so that either can be checked (and built by test tables)
// on any host; `Item` is the one of the platform this is compiled for.

// Linux x86-64: `length` is a 64-bit C long.
struct ItemLinux {
    char name[256];          // UTF-8, up to the first NUL; all 256 bytes when there is none
    char type;               // type code, one ASCII character
    std::int64_t length;     // filled by libsh, not read here
    unsigned char data[64];  // the value, from the first byte, in the form the type code gives
};
static_assert(sizeof(ItemLinux) == 336 && alignof(ItemLinux) == 8);
static_assert(offsetof(ItemLinux, name) == 0 && offsetof(ItemLinux, type) == 256);
static_assert(offsetof(ItemLinux, length) == 264 && offsetof(ItemLinux, data) == 272);

// Windows x64: `length` is a 32-bit C long.
struct ItemWindows {
    char name[256];
    char type;
    std::int32_t length;
    unsigned char data[64];
};
static_assert(sizeof(ItemWindows) == 328 && alignof(ItemWindows) == 4);
static_assert(offsetof(ItemWindows, name) == 0 && offsetof(ItemWindows, type) == 256);
static_assert(offsetof(ItemWindows, length) == 260 && offsetof(ItemWindows, data) == 264);

#ifdef _WIN32
using Item = ItemWindows;
// The signed C long of an "L" cell.
using ItemLong = std::int32_t;
#else
using Item = ItemLinux;
using ItemLong = std::int64_t;
#endif

// ---------------------------------------------------------------------------------------------
// CellValue: the value of one variable as the table hands it out and takes it in: an integer, a
// real, or a byte string of at most 64 bytes (not decoded here; texts are Windows-1250). Held
// inline, so reading a cell never allocates.
class CellValue {
public:
    enum class Kind : std::uint8_t { integer, real, bytes };
    static constexpr std::size_t max_bytes = 64;

    // The integer 0.
    constexpr CellValue() noexcept : kind_(Kind::integer), size_(0), i_(0) {}
    // An integer of any integral type but bool, taken modulo 2^64 as a 64-bit integer.
    template <std::integral T>
    requires(!std::same_as<T, bool>) constexpr CellValue(T i) noexcept
        : kind_(Kind::integer), size_(0), i_(static_cast<std::int64_t>(i)) {}
    // A real.
    constexpr CellValue(double d) noexcept : kind_(Kind::real), size_(0), d_(d) {}
    // No cell holds a boolean, and a pointer (a C string) would turn into one: refused at compile time.
    CellValue(bool) = delete;
    // A byte string; ValueError ("byte string too long ...") when longer than 64 bytes.
    static CellValue bytes(std::string_view b);

    Kind kind() const noexcept { return kind_; }
    bool is_int() const noexcept { return kind_ == Kind::integer; }
    bool is_real() const noexcept { return kind_ == Kind::real; }
    bool is_bytes() const noexcept { return kind_ == Kind::bytes; }

    // The held value; TypeError when the value is of another kind.
    std::int64_t as_int() const;
    double as_real() const;
    // The bytes of a byte string; TypeError for the numeric kinds. Valid while this value lives.
    std::string_view as_bytes() const;

    // The kind's name as the viewer shows it: "int", "float" or "str".
    std::string_view kind_name() const noexcept { return kind_name(kind_); }
    static std::string_view kind_name(Kind k) noexcept;

    // As a library Value: Int, Real or Bytes.
    Value to_value() const;

    // Same kind and equal value: integers by value, reals by IEEE equality (NaN never equal,
    // 0.0 equal to -0.0), byte strings byte by byte.
    friend bool operator==(const CellValue& a, const CellValue& b) noexcept;

private:
    Kind kind_;
    std::uint8_t size_;  // bytes held, for Kind::bytes
    union {
        std::int64_t i_;
        double d_;
        char b_[max_bytes];
    };
};

// An ordered map from variable name to value (table order, or the order a caller gave).
using CellMap = OrderedMap<CellValue>;

// ---------------------------------------------------------------------------------------------
// A library loaded at run time, unloaded when the object goes away. Move-only.
class SharedLibrary {
public:
    SharedLibrary() noexcept = default;
    // Loads the library (a plain name is searched the loader's usual way); LibraryError with the
    // loader's message when it cannot be loaded.
    explicit SharedLibrary(const std::string& file);
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
    SharedLibrary& operator=(SharedLibrary&& o) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    explicit operator bool() const noexcept { return handle_ != nullptr; }
    // Address of an exported function; LibraryError with the loader's message when missing.
    void* symbol(const char* name) const;

private:
    void* handle_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// One variable's cell: its type code bound to the first byte of its record's `data` field in
// shared memory. Valid while the KelLibSh it came from lives. Reads and writes are one plain
// memory access of the cell's width, with no lock and no library call.
class ShCell {
public:
    ShCell(unsigned char* data, char type) noexcept : data_(data), type_(type) {}

    // The type code ("B", "O", "H", "M", "W", "L", "D", "$").
    char type() const noexcept { return type_; }
    // The kind of value the cell holds and takes.
    CellValue::Kind kind() const noexcept;
    // The current content: integer kinds with the table's signedness, "D" as the stored double,
    // "$" as the bytes up to the first NUL (all 64 when there is none).
    CellValue read() const noexcept;
    // Stores at once. Integer kinds take an integer, reduced modulo 2^width (two's complement);
    // "D" takes a real or an integer (the nearest double: every 64-bit integer has one, so no
    // integer overflows a real cell); "$" takes a byte string of up to 64 bytes,
    // copied with one NUL after it when shorter, leaving the bytes behind that NUL as they were.
    // Wrong kind: TypeError; nothing is written. `name` only goes into messages.
    void write(const CellValue& v, std::string_view name = {}) const;
    // Writes a byte string of any length into a "$" cell: ValueError ("byte string too long")
    // beyond 64 bytes, TypeError for a numeric cell; nothing is written on failure.
    void write_bytes(std::string_view b, std::string_view name = {}) const;

private:
    unsigned char* data_;
    char type_;
};

// ---------------------------------------------------------------------------------------------
// KelLibSh: the opened table, a map from variable name to live value whose set of names is fixed
// at opening. Move-only; LibShClose is called once when an opened table is destroyed.
class KelLibSh {
public:
    // The platform's library: "/kelsys/libsh64.dll" on Windows, "libsh.so" (found by the dynamic
    // loader's usual search) on Linux.
    static std::string default_library();

    // Opens the table: loads `library` (the platform's default when empty), compares the Item
    // size (Error "Item structure size mismatch (336 328)", local size first, before LibShOpen),
    // calls LibShOpen, then binds every record once. Failures: LibraryError (loader message),
    // Error (platform, size), EncodingError (a name or type byte that does not decode),
    // TypeError ("FOO has unknown type X"). A failure after LibShOpen calls LibShClose once.
    explicit KelLibSh(const std::string& library = {});
    ~KelLibSh();
    KelLibSh(KelLibSh&& o) noexcept;
    KelLibSh& operator=(KelLibSh&& o) noexcept;
    KelLibSh(const KelLibSh&) = delete;
    KelLibSh& operator=(const KelLibSh&) = delete;

    // Opens the table as the constructor does and requires one with variables: NoTableError when
    // the control system has none (an empty table only shows that nothing is running), so that a
    // command never reports an empty listing or records nothing but time as if that were the plant.
    static KelLibSh open_existing(const std::string& library = {});

    // --- the map interface
    // Current value; KeyError naming the variable when it is not in the table.
    CellValue read(std::string_view name) const;
    CellValue operator[](std::string_view name) const { return read(name); }
    // Stores into shared memory (ShCell::write); KeyError when the name is not in the table (no
    // name is ever added), TypeError for a value of the wrong kind.
    void write(std::string_view name, const CellValue& v);
    // Byte string of any length into a "$" cell (ShCell::write_bytes).
    void write_bytes(std::string_view name, std::string_view b);
    // Removal never succeeds: always NotImplementedError.
    [[noreturn]] void erase(std::string_view name);
    // Exact, case-sensitive membership.
    bool contains(std::string_view name) const noexcept;
    // Number of distinct names.
    std::size_t size() const noexcept { return names_.size(); }
    bool empty() const noexcept { return names_.empty(); }
    // The names in table order (first occurrence of a repeated name decides its position).
    const std::vector<std::string>& keys() const noexcept { return names_; }
    std::vector<std::string>::const_iterator begin() const noexcept { return names_.begin(); }
    std::vector<std::string>::const_iterator end() const noexcept { return names_.end(); }
    // Every name with its current value, in table order, read one cell after the other.
    CellMap copy() const;
    // (name, value) pairs of a fresh copy().
    CellMap items() const { return copy(); }
    // Current value, or the default (none when not given) when the name is not in the table.
    std::optional<CellValue> get(std::string_view name) const;
    CellValue get(std::string_view name, const CellValue& fallback) const;
    // Each given name with its current value, in the order given; a repeated name once, at its
    // first position. KeyError for a name not in the table.
    CellMap get_many(std::span<const std::string> names) const;
    CellMap get_many(std::initializer_list<std::string_view> names) const;

    // A live view of all values in table order: each value is read when the iterator reaches it.
    class ValuesView {
    public:
        class iterator {
        public:
            using value_type = CellValue;
            using difference_type = std::ptrdiff_t;
            iterator() = default;
            iterator(const ShCell* const* p) : p_(p) {}
            CellValue operator*() const noexcept { return (*p_)->read(); }
            iterator& operator++() noexcept {
                ++p_;
                return *this;
            }
            iterator operator++(int) noexcept {
                auto t = *this;
                ++p_;
                return t;
            }
            friend bool operator==(const iterator&, const iterator&) = default;

        private:
            const ShCell* const* p_ = nullptr;
        };
        explicit ValuesView(const KelLibSh& t) noexcept : t_(&t) {}
        iterator begin() const noexcept { return iterator(t_->order_.data()); }
        iterator end() const noexcept { return iterator(t_->order_.data() + t_->order_.size()); }
        std::size_t size() const noexcept { return t_->order_.size(); }

    private:
        const KelLibSh* t_;
    };
    ValuesView values() const noexcept { return ValuesView(*this); }

    // --- cells and type codes
    // The cell of a variable, for callers that read the same variables over and over (no look-up
    // per read). KeyError when the name is not in the table. The reference stays valid, and keeps
    // pointing into shared memory, for the lifetime of this table.
    const ShCell& cell(std::string_view name) const;
    // The cell, or null when the name is not in the table.
    const ShCell* find(std::string_view name) const noexcept;
    // The variable's one-character type code; KeyError when the name is not in the table.
    char type(std::string_view name) const;
    // Every name with its type code, in table order.
    std::vector<std::pair<std::string, char>> types() const;

    // The loaded library (empty only in a moved-from table).
    const SharedLibrary& lib() const noexcept { return lib_; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    void close() noexcept;

    SharedLibrary lib_;
    void (*close_fn_)() = nullptr;    // LibShClose, set once LibShOpen has been called
    std::vector<std::string> names_;  // table order
    std::unordered_map<std::string, ShCell, Hash, std::equal_to<>> cells_;  // the cells by name
    std::vector<const ShCell*> order_;                                      // cells in table order
};

}  // namespace plantlib

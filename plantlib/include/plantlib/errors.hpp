#pragma once
// The library's errors. Every failure is one of these; each message names what it is about
// (file, line, section, option, value), so a caller can show it to an operator as it stands.
#include <stdexcept>
#include <string>

namespace plantlib {

// Base of every error the library raises.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A key, field, section or option that was looked up and is not there.
class KeyError : public Error {
public:
    using Error::Error;
};

// A value of the right kind but unusable content: a text that is not a number, a number out of range.
class ValueError : public Error {
public:
    using Error::Error;
};

// A value of the wrong kind for the operation (a text where a record is needed, ...).
class TypeError : public Error {
public:
    using Error::Error;
};

// Text that cannot be decoded from or encoded to its byte form (Windows-1250, UTF-8).
class EncodingError : public ValueError {
public:
    using ValueError::ValueError;
};

// A file or directory operation that failed (open, read, write, rename, list).
class FileError : public Error {
public:
    using Error::Error;
};

// A file that was to be created new and is already there.
class FileExistsError : public FileError {
public:
    using FileError::FileError;
};

// Malformed input text (INI, Hjson, JSON, MessagePack, xz) with its position where known.
class ParseError : public Error {
public:
    using Error::Error;
};

}  // namespace plantlib

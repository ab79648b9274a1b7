// Search of a (firmware) file for a text through one fixed window.
#pragma once

inline constexpr int kTextSearchWindow = 8192;
inline constexpr int kTextSearchResultSize = 512;

// Finds the first occurrence of text in the file at path and returns the
// text from there up to the next NUL byte (at most 511 characters) in a
// static buffer valid until the next search; null when the file cannot be
// opened or holds no occurrence.
const char* FindTextInFileAt(const char* path, const char* text);

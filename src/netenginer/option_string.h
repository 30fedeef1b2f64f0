#pragma once
// Option strings: items name=(value,value,...) written one after another without separators,
// for example "recursive=(1)size=(min,max)". This is how the views pass the catalogue what to
// search, sort, rename, export or report. A value may not hold "(", ")", "," or "=": the
// writers refuse one instead of writing a string that would read back differently.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

// Reads the option `name` from `text`: the first occurrence of `name` anywhere in the text
// (plain, case-sensitive substring search) must be followed by "=(" and the value text ends
// before the next ")". Returns null for a null argument, a missing name, an occurrence not
// followed by "=(", or a missing ")".
//
// With `values` and `*count` above 0 the value text is split at its commas into at most
// *count values (the last stored value then ends at its own comma), *count is set to the
// number stored and the first value is returned; otherwise the whole value text is returned.
// The texts live in storage of the calling thread and stay valid until its next call.
const char* GetOption(const char* text, const char* name, const char** values, int* count);

// True when `value` can stand inside an item: it holds none of "(", ")", "," and "=".
bool OptionValueIsSafe(std::string_view value);

// Appends the item name=(v1,v2,...) to `text`. Refuses (returns false, `text` unchanged) a
// value that is not safe or a name that is empty or not safe.
bool AppendOption(std::string* text, std::string_view name,
                  std::initializer_list<std::string_view> values);
bool AppendOption(std::string* text, std::string_view name, std::string_view value);

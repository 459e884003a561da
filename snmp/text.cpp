/*
 * Implements the string forms of the text helpers on top of the inline character tests. Case
 * mapping copies the text and maps each octet. Trimming and splitting return views into the input,
 * so their results are valid only while that input lives. The Unicode variants decode one UTF-8
 * sequence at a time, and an octet that does not decode counts as one octet of text.
 */
#include "snmp/text.hpp"

#include <algorithm>

#include "snmp/utf8.hpp"

namespace quarvel::snmp {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return lower_ascii(c); });
    return out;
}

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return upper_ascii(c); });
    return out;
}

std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && is_ascii_white_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_ascii_white_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view trim_unicode(std::string_view text) {
    // Only the ends are decoded: a long text costs no more than its white space.
    while (const auto first = decode_utf8(text)) {
        if (!is_white_space(first->value)) {
            break;
        }
        text.remove_prefix(first->length);
    }
    // decode_last_utf8 gives no value for a malformed tail, which ends trimming there.
    while (const auto last = decode_last_utf8(text)) {
        if (!is_white_space(last->value)) {
            break;
        }
        text.remove_suffix(last->length);
    }
    return text;
}

std::vector<std::string_view> split_ascii_words(std::string_view text) {
    std::vector<std::string_view> words;
    while (true) {
        // Skips leading white space; reaching the end means no words are left.
        const auto start = std::ranges::find_if_not(text, is_ascii_white_space);
        if (start == text.end()) {
            return words;
        }
        const auto end = std::find_if(start, text.end(), is_ascii_white_space);
        words.emplace_back(start, end);
        // Scanning resumes at the white space that ended the word.
        text = std::string_view(end, text.end());
    }
}

std::vector<std::string_view> split_unicode_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto point = decode_utf8(text.substr(at));
        // An undecodable octet advances the scan by one and stays part of the current word.
        const auto length = point ? point->length : 1;
        if (point && is_white_space(point->value)) {
            if (at > start) {
                words.push_back(text.substr(start, at - start));
            }
            // A word starts after the space, so runs of white space produce no empty words; "a  b"
            // gives "a" and "b".
            start = at + length;
        }
        at += length;
    }
    // Keeps a final word that no white space follows.
    if (start < text.size()) {
        words.push_back(text.substr(start));
    }
    return words;
}

} // namespace quarvel::snmp

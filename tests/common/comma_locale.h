// A process locale that writes and reads numbers with a decimal comma, in C++ (the global locale) and in C
// (setlocale), for the tests that files keep the C notation whatever the locale. Restores both when it goes.
// The C side needs a comma locale installed on the machine (scripts/install-deps.sh generates de_DE.UTF-8);
// where none can be set, active() is false and the test must fail rather than prove nothing.
#ifndef QUARRIN_TESTS_COMMA_LOCALE_H
#define QUARRIN_TESTS_COMMA_LOCALE_H

#include <clocale>
#include <cstring>
#include <locale>
#include <string>

class CommaLocale {
public:
    CommaLocale()
        : previousCpp_(std::locale::global(std::locale(std::locale::classic(), new CommaPunct))),
          previousC_(std::setlocale(LC_ALL, nullptr))
    {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"}) {
            if (std::setlocale(LC_ALL, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
                name_ = name;
                return;
            }
        }
        std::setlocale(LC_ALL, previousC_.c_str());
    }
    ~CommaLocale()
    {
        std::setlocale(LC_ALL, previousC_.c_str());
        std::locale::global(previousCpp_);
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    // Both locales write 2,5 for 2.5.
    bool active() const { return !name_.empty(); }
    static const char* missing() { return "no C locale with a decimal comma could be set: run scripts/install-deps.sh"; }

private:
    struct CommaPunct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };

    std::locale previousCpp_;
    std::string previousC_;
    std::string name_;
};

#endif

// A Boost.Spirit Classic parser of real numbers that reads exactly what spirit::real_p reads
// and gives exactly its value, but scales the fraction and the exponent with a table of the
// powers of ten instead of calling pow() for every number. The table entries are pow()'s own
// results, computed once, so each value is the one real_p gives. Stateless; safe from any
// thread once the table is built (on first use, thread-safely).
#pragma once

#include <array>
#include <boost/spirit/include/classic.hpp>
#include <cmath>

namespace table_real {

// pow(10, exponent) for the exponents of a double, -350 to 350; pow() itself outside.
inline double PowerOfTen(double exponent) {
  constexpr int kLimit = 350;
  static const std::array<double, 2 * kLimit + 1> table = [] {
    std::array<double, 2 * kLimit + 1> powers{};
    for (int e = -kLimit; e <= kLimit; ++e) powers[e + kLimit] = std::pow(10.0, double(e));
    return powers;
  }();
  if (exponent >= -kLimit && exponent <= kLimit && exponent == std::floor(exponent)) {
    return table[static_cast<size_t>(static_cast<int>(exponent) + kLimit)];
  }
  return std::pow(10.0, exponent);
}

// The steps of real_p (boost/spirit/home/classic/core/primitives/impl/numerics.ipp,
// real_parser_impl::parse_main) with real_parser_policies<double>, pow() replaced.
struct Main {
  using Policies = boost::spirit::classic::real_parser_policies<double>;

  template <typename ScannerT>
  typename boost::spirit::classic::match_result<ScannerT, double>::type parse_main(
      ScannerT const& scan) const {
    namespace spirit = boost::spirit::classic;
    using Result = typename spirit::match_result<ScannerT, double>::type;
    if (scan.at_end()) return scan.no_match();
    typename ScannerT::iterator_t save = scan.first;

    typename spirit::parser_result<spirit::sign_parser, ScannerT>::type sign_match =
        Policies::parse_sign(scan);
    std::size_t count = sign_match ? sign_match.length() : 0;
    const bool neg = sign_match.has_valid_attribute() ? sign_match.value() : false;

    Result n_match = Policies::parse_n(scan);
    double n = n_match.has_valid_attribute() ? n_match.value() : 0.0;
    const bool got_a_number = n_match;
    typename spirit::parser_result<spirit::chlit<>, ScannerT>::type e_hit;

    if (!got_a_number && !Policies::allow_leading_dot) return scan.no_match();
    count += n_match.length();
    if (neg) n = -n;

    if (Policies::parse_dot(scan)) {
      if (Result hit = Policies::parse_frac_n(scan)) {
        hit.value(hit.value() * PowerOfTen(-static_cast<double>(hit.length())));
        if (neg) {
          n -= hit.value();
        } else {
          n += hit.value();
        }
        count += hit.length() + 1;
      } else if (!got_a_number || !Policies::allow_trailing_dot) {
        return scan.no_match();
      }
      e_hit = Policies::parse_exp(scan);
    } else {
      if (!got_a_number) return scan.no_match();
      e_hit = Policies::parse_exp(scan);
      if (Policies::expect_dot && !e_hit) return scan.no_match();
    }

    if (e_hit) {
      if (Result e_n_hit = Policies::parse_exp_n(scan)) {
        n *= PowerOfTen(e_n_hit.value());
        count += e_n_hit.length() + e_hit.length();
      } else {
        return scan.no_match();
      }
    }
    return scan.create_match(count, n, save, scan.first);
  }
};

}  // namespace table_real

// Use as spirit::real_p: `table_real_p[assign_a(value)]`.
struct TableRealParser : boost::spirit::classic::parser<TableRealParser> {
  using self_t = TableRealParser;
  template <typename ScannerT>
  struct result {
    using type = typename boost::spirit::classic::match_result<ScannerT, double>::type;
  };
  template <typename ScannerT>
  typename boost::spirit::classic::parser_result<self_t, ScannerT>::type parse(
      ScannerT const& scan) const {
    using Result = typename boost::spirit::classic::parser_result<self_t, ScannerT>::type;
    static const table_real::Main main;
    return boost::spirit::classic::impl::implicit_lexeme_parse<Result>(main, scan, scan);
  }
};

inline const TableRealParser table_real_p = TableRealParser();

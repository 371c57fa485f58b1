// Included by the generated exports (RcppExports.cpp) before Rcpp itself:
// this package's choices for what R can do to a call by a non-local exit.
//
// R reports its own errors (memory exhausted, a warning turned into an error
// by options(warn = 2), an error in R code that the call runs) by a long
// jump, which would skip the C++ clean-up of the call: the argument's hold
// on Rcpp's precious list and the random-number scope would leak. Every R
// call on the path that can jump this way runs under Rcpp::unwindProtect,
// which turns the jump into Rcpp::LongjumpException; the exception unwinds
// the call's objects and the wrapper then resumes the jump, so R still
// receives its own error and nothing of the call stays held.
#ifndef TARVIX_TYPES_H
#define TARVIX_TYPES_H

// The wrapper's handlers, as Rcpp's own, but with the building of the R
// condition guarded: it evaluates sys.calls() in the global environment, and
// an R error there (a masked sys.calls, say) would otherwise throw
// Rcpp::LongjumpException out of a handler and abort the session. That jump
// is resumed like any other, after the handlers have released the
// exception; any other exception while building falls back to the plain
// "c++ exception (unknown reason)" error.
#define TARVIX_CONDITION(build)                                                         \
    try {                                                                               \
        rcpp_output_condition = PROTECT(build);                                         \
        ++nprot;                                                                        \
    } catch (Rcpp::LongjumpException & __jump__) {                                      \
        rcpp_output_type = 3;                                                           \
        rcpp_output_condition = __jump__.token;                                         \
    } catch (...) {                                                                     \
        rcpp_output_condition = PROTECT(string_to_try_error("c++ exception (unknown reason)")); \
        ++nprot;                                                                        \
    }

#define VOID_END_RCPP                                                                   \
    }                                                                                   \
    catch (Rcpp::internal::InterruptedException & __ex__) {                             \
        rcpp_output_type = 1;                                                           \
    }                                                                                   \
    catch (Rcpp::LongjumpException & __ex__) {                                          \
        rcpp_output_type = 3;                                                           \
        rcpp_output_condition = __ex__.token;                                           \
    }                                                                                   \
    catch (Rcpp::exception & __ex__) {                                                  \
        rcpp_output_type = 2;                                                           \
        TARVIX_CONDITION(rcpp_exception_to_r_condition(__ex__))                         \
    }                                                                                   \
    catch (std::exception & __ex__) {                                                   \
        rcpp_output_type = 2;                                                           \
        TARVIX_CONDITION(exception_to_r_condition(__ex__))                              \
    }                                                                                   \
    catch (...) {                                                                       \
        rcpp_output_type = 2;                                                           \
        TARVIX_CONDITION(string_to_try_error("c++ exception (unknown reason)"))         \
    }                                                                                   \
    if (rcpp_output_type == 1) {                                                        \
        Rf_onintr();                                                                    \
    }                                                                                   \
    if (rcpp_output_type == 2) {                                                        \
        SEXP expr = PROTECT(Rf_lang2(stop_sym, rcpp_output_condition));                 \
        ++nprot;                                                                        \
        Rf_eval(expr, R_BaseEnv);                                                       \
    }                                                                                   \
    if (rcpp_output_type == 3) {                                                        \
        Rcpp::internal::resumeJump(rcpp_output_condition);                              \
    }                                                                                   \
    UNPROTECT(nprot);

#include <Rcpp.h>

namespace tarvix {

// Runs under R_UnwindProtect, so it must not throw.
inline SEXP coerce_to_double(void* x) { return Rf_coerceVector(static_cast<SEXP>(x), REALSXP); }

// The argument of tau_sph_cpp as a double matrix: double data in place;
// logical, integer, complex and raw data coerced by R into a new vector
// (keeping "dim"), with R's errors during the coercion contained; any other
// type refused. Then, as Rcpp's own conversion, Rcpp::not_a_matrix unless
// the result has a two-dimensional "dim".
class MatrixArgument {
public:
    explicit MatrixArgument(SEXP x) : obj_(convert(x)) {}
    operator const Rcpp::NumericMatrix&() const { return obj_; }

private:
    static SEXP convert(SEXP x) {
        switch (TYPEOF(x)) {
        case REALSXP:
            return x;
        case LGLSXP:
        case INTSXP:
        case CPLXSXP:
        case RAWSXP:
            return Rcpp::unwindProtect(coerce_to_double, x);
        default:
            throw Rcpp::not_compatible("Not compatible with requested type: [type=%s; target=%s].",
                                       Rf_type2char(TYPEOF(x)), Rf_type2char(REALSXP));
        }
    }

    Rcpp::NumericMatrix obj_;
};

}  // namespace tarvix

namespace Rcpp {
namespace traits {
template <>
struct input_parameter<const Rcpp::NumericMatrix&> {
    typedef tarvix::MatrixArgument type;
};
}  // namespace traits
}  // namespace Rcpp

#endif

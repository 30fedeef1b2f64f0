// Prime field over a Montgomery or plain modulus, reached through a table of operations so the
// curve code does not depend on the representation. Every operation works on `count`
// consecutive elements of `length` words. A field is read-only once created; callers pass their
// own work context.
#pragma once

#include <cstdint>

#include "dorovor/ec_modulus.h"
#include "dorovor/ec_stkalloc.h"

namespace dorovor {

inline constexpr int kFieldPrime = 1;

struct Field;

// In table order.
struct FieldOps {
  bool (*add)(const Field* f, int count, uint32_t* r, const uint32_t* a, const uint32_t* b,
              StkContext* ctx);
  bool (*equal)(const Field* f, int count, const uint32_t* a, const uint32_t* b, StkContext* ctx);
  bool (*exp)(const Field* f, int count, uint32_t* r, const uint32_t* a, const uint32_t* e,
              int en, StkContext* ctx);
  bool (*release)(Field* f, StkContext* ctx);
  bool (*set_small)(const Field* f, int count, uint32_t* r, const int32_t* values,
                    StkContext* ctx);
  bool (*inverse)(const Field* f, int count, uint32_t* r, const uint32_t* a, StkContext* ctx);
  bool (*is_zero)(const Field* f, int count, const uint32_t* a, StkContext* ctx);
  bool (*mul_2k)(const Field* f, int count, uint32_t* r, const uint32_t* a, int k,
                 StkContext* ctx);
  bool (*mul)(const Field* f, int count, uint32_t* r, const uint32_t* a, const uint32_t* b,
              StkContext* ctx);
  bool (*negate)(const Field* f, int count, uint32_t* r, const uint32_t* a, StkContext* ctx);
  bool (*unused)(const Field* f, StkContext* ctx);
  bool (*random)(const Field* f, int count, uint32_t* r, StkContext* ctx);
  bool (*characteristic)(const Field* f, uint32_t* r, StkContext* ctx);
  bool (*sqrt)(const Field* f, int count, uint32_t* r, const uint32_t* a, bool* all_squares,
               StkContext* ctx);
  bool (*sub)(const Field* f, int count, uint32_t* r, const uint32_t* a, const uint32_t* b,
              StkContext* ctx);
  bool (*clear)(const Field* f, int count, uint32_t* r, StkContext* ctx);
};

struct Field {
  const FieldOps* ops = nullptr;
  int kind = 0;
  int length = 0;                          // words per element
  int scratch_words = 0;
  const uint32_t* one = nullptr;           // internal form of 1
  const uint32_t* inverse_constant = nullptr;
  const Modulus* modulus = nullptr;
};

// Installs the prime-field operations over `m` (which must outlive the field).
bool field_create_prime(Field* f, const Modulus* m);

}  // namespace dorovor

// Archiving and copying of constructs and behaviors by their instance variables.
//
// Constructs and behaviors archive themselves without code of their own: every variable a class
// declares is written under its own name, by its DataType (kaleon/runtime/Structure.h):
//
//   char ... long unsigned int    encodeInt (widened to 32 bits: signed kinds sign-extended)
//   long long, unsigned ...       encodeInt64
//   float, double                 encodeFloat, encodeDouble
//   bool                          encodeBool (any non-zero byte is true; reads back as 1)
//   SEL                           the selector's name as bytes (an empty selector: one zero byte)
//   char*                         the text's bytes; decodes as a new malloc'ed copy owned by the
//                                 object (a missing key, or none written, gives "")
//   array, structure              the memory image (at most the variable's size is copied back);
//                                 one that holds objects, classes, selectors, strings or
//                                 pointers is not archived: those addresses mean nothing later
//   union                         no bytes
//   object (@)                    the object itself (its own coder messages); only by the
//                                 generic coder and the All forms, never by the Scalar forms
//   void, Class, pointer, unknown not archived
//
// Construct's rootConstruct goes under two keys: "rootConstructType" 0 and "rootConstruct" the
// marker (CapsuleRoot, CapsuleInteriorRoot) as an int, or "rootConstructType" 1 and the object.
// A decoded object is retained by the object it is stored in, except the back-references
// parentConstruct and rootConstruct of a construct and passive of a behavior, and a reference of
// an object to itself. An object whose class is not the variable's declared class (or below it)
// is refused with a line.
//
// The generic coder (encodeWithCoder: and initWithCoder: of Construct and Behavior) walks the
// object's class chain below NSObject and codes the variables of every class that has no
// encodeWithCoder: of its own, and of Construct (Behavior) itself. A class with its own coder
// messages sends the inherited one first, then codes its own variables (typically with the Scalar
// forms for its own class). Encoding also records the module files that define the object's
// classes in depGlobal (the most derived class's module first, each path once).
#pragma once

#include <kaleon/scene/Behavior.h>
#include <kaleon/scene/Construct.h>
#include <kaleon/foundation/NSArray.h>
#include <kaleon/foundation/NSKeyedArchiver.h>

#include <vector>

// What kind of archive coder messages are writing or reading: 1 (the initial value) for
// construct-tree files and other archives, 0 while a copy is being made.
extern int CurrentArchiveType;
// Module file paths (strings) of the classes archived since it was last emptied, each once.
// Created empty with the library's classes; copies empty it when they are done.
extern NSMutableArray* depGlobal;

// Messages of Construct; the four coder messages (Scalars and the generic pair) of Behavior too.
// The class argument must be the receiver's class or one of its superclasses (else a line and
// nothing). The init forms answer the receiver.
KALEON_MESSAGE(encodeScalarsWithCoder_Class_, void(NSCoder*, Class), "encodeScalarsWithCoder:Class:");
KALEON_MESSAGE(initScalarsWithCoder_Class_, id(NSCoder*, Class), "initScalarsWithCoder:Class:");
KALEON_MESSAGE(encodeAllWithCoder_Class_, void(NSCoder*, Class), "encodeAllWithCoder:Class:");
KALEON_MESSAGE(initAllWithCoder_Class_, id(NSCoder*, Class), "initAllWithCoder:Class:");
// Copies the plain values of other (void, objects, classes, pointers, arrays and structures that
// hold any of those, unknown kinds and variables marked not archived left out) when other is of
// the receiver's class or below it. A char* string is copied into a new malloc'ed string the
// receiver owns, its former one freed. Answers the receiver in any case.
KALEON_MESSAGE(copyOnlyScalars_, id(Construct*), "copyOnlyScalars:");
// A new construct (owned by the caller): a copy of the argument made by archiving it into memory
// and decoding it, without its parent, siblings, root or children. The receiver plays no part.
KALEON_MESSAGE(copyOnlySelf_, Construct*(Construct*), "copyOnlySelf:");
// The same with the argument's whole subtree (its children copied, through their siblings);
// the copy hangs nowhere: no parent, no siblings, no root. "copy:" (copy_ is the argument-less
// "copy", which answers copy: of the receiver).
KALEON_MESSAGE(copyConstruct_, Construct*(Construct*), "copy:");

// copyOnlySelf: of c; none (after the log line "Can't copy nothing.") for none.
Construct* CopyOnlySelf(Construct* c);
// copy: of c; none (after the log line "Can't copy nothing.") for none.
Construct* Copy(Construct* c);
// A new construct of c's class, initialised with init, with c's plain values copied in as by
// copyOnlyScalars:. Owned by the caller; none for none.
Construct* ScalarCopy(Construct* c);

namespace kaleon {
// The constructs below c (through its children and their siblings, walked, not recursed), c
// excluded; empty for none.
std::vector<Construct*> descendants(Construct* c);
// For the decoders of classes, which run before the decoded trees are checked (a crafted archive
// may link anything to anything until then): c's children in list order, each once, the walk
// ending at the first one met again (a looped list, which the checks then refuse). Empty for none.
std::vector<Construct*> decodedChildren(Construct* c);
// For the same decoders: whether ancestor is c or a construct above it, the walk up the parent
// links ending at the first construct met again. False for none.
bool decodedAncestor(const Construct* ancestor, const Construct* c);
// Empties the object variables the generic decoder filled in a decoded construct or behavior
// (those of its classes without coder messages of their own, Construct and Behavior themselves
// excepted), releasing what they held: an archive that is refused is taken apart this way.
void cutGenericObjectVariables(id object);
// A part (an encapsulated construct) read back from an archive under key: the construct owner
// held when it was written, of class kind (by name; none: any construct), made free to be
// installed afresh, one reference the caller's. Anything else a damaged or crafted archive may hold
// there (another kind of object, a construct of another owner or in a tree, a part already
// installed: one of installed) is left untouched: a line and none.
Construct* freeDecodedPart(Construct* owner, NSCoder* coder, const char* key, const char* kind,
                           const std::vector<const Construct*>& installed = {});
}  // namespace kaleon

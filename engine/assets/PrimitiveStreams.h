// PrimitiveStreams: what each vertex stream and the index list of a glTF primitive become for
// the draw, decided on the CPU from the parsed document alone (no renderer needed). The mesh
// loader, the mesh checks, the glTF fuzzer and the model preview tool all take this one
// decision, so a file is loaded, refused or drawn by the same rules everywhere.
//
// The mesh pipelines read five streams per vertex, in binding order, each in one form:
//   POSITION   three floats (12 bytes)      NORMAL     three floats (12 bytes)
//   TEXCOORD_0 two floats (8 bytes)         JOINTS_0   four unsigned bytes (4 bytes)
//   WEIGHTS_0  four floats (16 bytes)
// and an index list of unsigned 16- or 32-bit indices. Each stream becomes one of:
//   File       the primitive's accessor, read where it lies in the GPU copy of its buffer: it
//              is stored in the form the pipelines read, tightly packed, and starts at a
//              multiple of its component size;
//   Converted  the primitive's accessor copied into the form the pipelines read
//              (Library::converted): normalised unsigned bytes or shorts of TEXCOORD_0 and
//              WEIGHTS_0 become floats (value / 255, value / 65535), unsigned 16-bit JOINTS_0
//              become bytes (above 255: 255), unsigned 8-bit indices become 16-bit ones; the
//              copy reads the elements at their view's byte stride, whatever it is;
//   StandIn    an attribute the primitive lacks, read from accessor 0 of the document, when
//              that accessor is tightly packed, starts at a multiple of 4 bytes, has the
//              stream's element size and an element for every vertex the draw addresses;
//   Zeros      an attribute the primitive lacks that accessor 0 cannot stand in for: a stream
//              of zeros, one element for every vertex the draw addresses (Library::zeros);
//              never the positions (a primitive without them that accessor 0 cannot serve is
//              refused), so that the vertices a draw addresses are bounded by the file's data.
// Zero weights draw a skinned vertex with the instance's model matrix; zero normals have no
// direction to light. A primitive with more than four influences per vertex (JOINTS_1 or
// WEIGHTS_1) is drawn with the four of JOINTS_0 and WEIGHTS_0, its WEIGHTS_0 converted
// (UnitWeights) so that they sum to one; the further sets are not read.
//
// Accepted forms (glTF 2.0 core): POSITION and NORMAL float VEC3; TEXCOORD_0 VEC2 and
// WEIGHTS_0 VEC4 as float or as normalised unsigned byte or short; JOINTS_0 VEC4 unsigned
// byte or short; indices SCALAR unsigned byte, short or int. Any other form refuses the
// primitive with "<attribute> in \"<library path>\": component type <code> (<name>) <type> is
// not a form the engine draws (<the forms it draws>)" ("indices" for the index list; ", not
// normalized" follows the name of integer texture coordinates or weights that are not).
//
// The pipelines draw triangle lists: a primitive of another mode (points, lines, line loops
// and strips, triangle strips and fans; -1, which the parser writes for none, is a list) is
// refused with "mode <n> (<NAME>) in \"<library
// path>\" is not a form the engine draws (TRIANGLES)".
//
// The vertices the draw addresses: the largest index + 1 for an indexed primitive, else the
// POSITION stream's element count. A stream of the file supplies its accessor's elements and
// no more, whatever bytes follow them in its buffer. planPrimitive refuses the primitive, with
// the reason, when an accessor fails the library's checks (resolveAccessor), when a stream
// drawn from the file is interleaved or does not start at a multiple of its component size,
// when an accessor of its attributes or morph targets (also those the engine does not read)
// does not exist ("<attribute> in \"<library path>\": accessor <a> does not exist"; "morph
// target <t> <attribute>" for a target's) or differs in count from POSITION's
// ("<attribute> in \"<library path>\": accessor <a> has <n> elements, POSITION's accessor <p>
// has <m> (all attribute accessors of a primitive must have the same count)"), when the index
// list is not three indices for each triangle ("indices in \"<library path>\": <n> indices,
// not three for each triangle of the list") or holds the primitive-restart value of its type
// (255, 65535 or 4294967295, which glTF forbids whatever the count: "indices in \"<library
// path>\": index <k> is <v>, the primitive-restart value of <TYPE> indices, which glTF
// forbids"), when an index is not below that count ("indices in \"<library path>\": index <i>
// is not below the attribute accessors' count of <m>"), when a float of a stream drawn from
// the file (the whole accessor; the vertices drawn of accessor 0 standing in) is not finite
// ("<attribute> in \"<library path>\": element <e> of accessor <a> holds NaN, which glTF
// forbids", or "holds an infinity"), when a stream has fewer elements than the vertices the
// draw addresses ("<attribute>: the stream is too short for the vertices the draw addresses";
// left for a primitive without positions, drawn over accessor 0's), when the primitive has no
// positions and accessor 0 cannot stand in for them, and, drawn skinned with a skin of n
// joints, when a joint index the skinned pipelines read (four per vertex, whatever their
// weights) is above 255 or not below n.
//
// readStream, readIndex and convertedBytes read what the pipelines get, on the CPU, through a
// plan that planPrimitive made for the same library: every byte they touch was checked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tiny_gltf.h>
#include <glm/vec4.hpp>

#include "engine/assets/Library.h"

enum class StreamSource : uint8_t { File, Converted, StandIn, Zeros };

// The forms of a converted copy.
enum class CopyForm : uint8_t {
  Floats,        // normalised unsigned bytes or shorts -> 32-bit floats, component by component
  JointBytes,    // unsigned shorts -> unsigned bytes, above 255 narrowed to 255
  ShortIndices,  // unsigned bytes -> unsigned shorts
  UnitWeights,   // WEIGHTS_0 of floats or normalised unsigned bytes or shorts -> four floats
                 // scaled to sum to one (a vertex whose weights sum to zero keeps them)
};

// The five vertex streams, in binding order.
enum VertexStream : size_t { kPosition, kNormal, kTexcoord, kJoints, kWeights, kStreamCount };
inline constexpr const char* kStreamNames[kStreamCount] = {"POSITION", "NORMAL", "TEXCOORD_0", "JOINTS_0", "WEIGHTS_0"};
// Bytes per vertex with which the mesh pipelines read each stream.
inline constexpr uint32_t kStreamStrides[kStreamCount] = {12, 12, 8, 4, 16};

struct StreamPlan {
  StreamSource source = StreamSource::Zeros;
  int accessor = -1;                 // File, Converted: the primitive's accessor; StandIn: 0
  AccessorSpan span;                 // where that accessor's elements lie (not for Zeros)
  CopyForm form = CopyForm::Floats;  // Converted: the form of the copy
};

struct PrimitivePlan {
  std::array<StreamPlan, kStreamCount> streams;
  bool indexed = false;
  StreamPlan indices;   // when indexed: File or Converted
  size_t vertices = 0;  // vertices the draw addresses
};

// The plan of a primitive, drawn skinned with `skinJoints` joint matrices when given; nothing,
// with the reason in `error`, when the primitive cannot be drawn.
std::optional<PrimitivePlan> planPrimitive(const Library& library, const tinygltf::Primitive& primitive,
                                           std::string& error, std::optional<size_t> skinJoints = std::nullopt);

// Element `vertex` (below plan.vertices) of stream `stream` as the pipelines get it: xyz of
// POSITION and NORMAL, xy of TEXCOORD_0, the four WEIGHTS_0, the four JOINTS_0 indices as
// bytes; the other components 0.
glm::vec4 readStream(const Library& library, const PrimitivePlan& plan, size_t stream, size_t vertex);
// Index `i` (below indexCount) of an indexed plan.
uint32_t readIndex(const Library& library, const PrimitivePlan& plan, size_t i);
size_t indexCount(const PrimitivePlan& plan);

// Whether an accessor's elements can be converted to `form`, and the bytes of the converted
// copy: every element of the span in that form, tightly packed.
bool convertible(const AccessorSpan& span, CopyForm form);
uint32_t convertedElementSize(const AccessorSpan& span, CopyForm form);
std::vector<unsigned char> convertedBytes(const Library& library, const AccessorSpan& span, CopyForm form);

#include "engine/assets/PrimitiveStreams.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr size_t kIndicesStream = kStreamCount;  // the index list, in the tables below

const char* componentName(int componentType) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: return "BYTE";
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return "UNSIGNED_BYTE";
    case TINYGLTF_COMPONENT_TYPE_SHORT: return "SHORT";
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return "UNSIGNED_SHORT";
    case TINYGLTF_COMPONENT_TYPE_INT: return "INT";
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: return "UNSIGNED_INT";
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return "FLOAT";
    case TINYGLTF_COMPONENT_TYPE_DOUBLE: return "DOUBLE";
    default: return "unknown";
  }
}

const char* typeName(int type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR: return "SCALAR";
    case TINYGLTF_TYPE_VEC2: return "VEC2";
    case TINYGLTF_TYPE_VEC3: return "VEC3";
    case TINYGLTF_TYPE_VEC4: return "VEC4";
    case TINYGLTF_TYPE_MAT2: return "MAT2";
    case TINYGLTF_TYPE_MAT3: return "MAT3";
    case TINYGLTF_TYPE_MAT4: return "MAT4";
    default: return "of an unknown type";
  }
}

// The forms each stream is drawn from, as the refusal names them.
const char* const kAcceptedForms[kStreamCount + 1] = {
    "float VEC3",
    "float VEC3",
    "float, normalized unsigned byte or normalized unsigned short VEC2",
    "unsigned byte or unsigned short VEC4",
    "float, normalized unsigned byte or normalized unsigned short VEC4",
    "unsigned byte, unsigned short or unsigned int SCALAR",
};

enum class Fit { Direct, Convert, Refuse };

bool smallUnsigned(int componentType) {
  return componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
         componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
}

// How an accessor of the file reaches stream `stream` (kIndicesStream: the index list).
Fit fitOf(size_t stream, const tinygltf::Accessor& a, CopyForm& form) {
  const int c = a.componentType;
  switch (stream) {
    case kPosition:
    case kNormal: return c == TINYGLTF_COMPONENT_TYPE_FLOAT && a.type == TINYGLTF_TYPE_VEC3 ? Fit::Direct : Fit::Refuse;
    case kTexcoord:
    case kWeights: {
      if (a.type != (stream == kTexcoord ? TINYGLTF_TYPE_VEC2 : TINYGLTF_TYPE_VEC4)) return Fit::Refuse;
      if (c == TINYGLTF_COMPONENT_TYPE_FLOAT) return Fit::Direct;
      form = CopyForm::Floats;
      return smallUnsigned(c) && a.normalized ? Fit::Convert : Fit::Refuse;
    }
    case kJoints:
      if (a.type != TINYGLTF_TYPE_VEC4) return Fit::Refuse;
      if (c == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE) return Fit::Direct;
      form = CopyForm::JointBytes;
      return c == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ? Fit::Convert : Fit::Refuse;
    default:
      if (a.type != TINYGLTF_TYPE_SCALAR) return Fit::Refuse;
      if (c == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT || c == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) return Fit::Direct;
      form = CopyForm::ShortIndices;
      return c == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ? Fit::Convert : Fit::Refuse;
  }
}

const char* modeName(int mode) {
  switch (mode) {
    case TINYGLTF_MODE_POINTS: return "POINTS";
    case TINYGLTF_MODE_LINE: return "LINES";
    case TINYGLTF_MODE_LINE_LOOP: return "LINE_LOOP";
    case TINYGLTF_MODE_LINE_STRIP: return "LINE_STRIP";
    case TINYGLTF_MODE_TRIANGLES: return "TRIANGLES";
    case TINYGLTF_MODE_TRIANGLE_STRIP: return "TRIANGLE_STRIP";
    case TINYGLTF_MODE_TRIANGLE_FAN: return "TRIANGLE_FAN";
    default: return "unknown";
  }
}

const char* streamName(size_t stream) { return stream == kIndicesStream ? "indices" : kStreamNames[stream]; }

std::string formError(const Library& library, size_t stream, const tinygltf::Accessor& a) {
  std::string component = std::to_string(a.componentType) + " (" + componentName(a.componentType);
  if (smallUnsigned(a.componentType) && !a.normalized && (stream == kTexcoord || stream == kWeights)) {
    component += ", not normalized";
  }
  return std::string(streamName(stream)) + " in \"" + library.path + "\": component type " + component + ") " +
         typeName(a.type) + " is not a form the engine draws (" + kAcceptedForms[stream] + ")";
}

// Component c of element i of a span, as the unsigned integer it stores.
uint32_t stored(const Library& library, const AccessorSpan& span, size_t i, size_t c) {
  const size_t size = static_cast<size_t>(Library::componentSize(span.componentType));
  const unsigned char* at = library.data(span) + i * span.stride + c * size;
  if (size == 1) return *at;
  if (size == 2) {
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
  }
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

float normalized(uint32_t value, int componentType) {
  return static_cast<float>(value) / (componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ? 255.0f : 65535.0f);
}

// Element i of a span of four weights (floats, or normalised unsigned bytes or shorts), scaled
// to sum to one; weights that sum to zero (or less) stay as they are.
glm::vec4 unitWeights(const Library& library, const AccessorSpan& span, size_t i) {
  glm::vec4 w(0.0f);
  for (int c = 0; c < 4; ++c) {
    if (span.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT) {
      std::memcpy(&w[c], library.data(span) + i * span.stride + static_cast<size_t>(c) * 4, 4);
    } else {
      w[c] = normalized(stored(library, span, i, static_cast<size_t>(c)), span.componentType);
    }
  }
  const float total = w.x + w.y + w.z + w.w;
  return total > 0.0f ? w / total : w;
}

// The plan of an attribute the primitive has, or of its index list: nothing, with the reason,
// when its accessor fails the checks or is of a form the engine does not draw.
std::optional<StreamPlan> planAccessor(const Library& library, size_t stream, int index, std::string& error) {
  auto span = library.resolveAccessor(index, error, false, true);
  if (!span) {
    error = std::string(streamName(stream)) + ": " + error;
    return std::nullopt;
  }
  StreamPlan plan;
  plan.accessor = index;
  plan.span = *span;
  const tinygltf::Accessor& accessor = library.model.accessors[index];
  switch (fitOf(stream, accessor, plan.form)) {
    case Fit::Refuse: error = formError(library, stream, accessor); return std::nullopt;
    case Fit::Convert: plan.source = StreamSource::Converted; return plan;
    case Fit::Direct: break;
  }
  // Drawn from the file's buffer: tightly packed (the tight check gives its own reason) and
  // aligned for the device's reads.
  if (span->stride != span->elementSize) {
    library.resolveAccessor(index, error);
    error = std::string(streamName(stream)) + ": " + error;
    return std::nullopt;
  }
  if (span->offset % static_cast<size_t>(Library::componentSize(span->componentType)) != 0) {
    error = std::string(streamName(stream)) + ": accessor " + std::to_string(index) +
            " does not start at a multiple of its component size in its buffer";
    return std::nullopt;
  }
  plan.source = StreamSource::File;
  return plan;
}

// How many elements a stream of the file supplies: its accessor's, whatever bytes follow them
// in the buffer (they belong to other accessors).
size_t available(const StreamPlan& plan) { return plan.span.count; }

// glTF: every attribute accessor of a primitive has the same count, the vertices' (also those
// the engine does not read), and so has every accessor of its morph targets. The count, or
// nothing with the reason naming the first accessor that does not exist or differs from
// POSITION (or from the first attribute, without positions). Zero when the primitive has no
// attribute.
std::optional<size_t> attributeCount(const Library& library, const tinygltf::Primitive& primitive, std::string& error) {
  const auto& attributes = primitive.attributes;
  const auto& accessors = library.model.accessors;
  auto exists = [&](int index) { return index >= 0 && static_cast<size_t>(index) < accessors.size(); };
  auto reference = attributes.find("POSITION");
  if (reference == attributes.end() || !exists(reference->second)) {
    reference = std::find_if(attributes.begin(), attributes.end(), [&](const auto& a) { return exists(a.second); });
  }
  const size_t count = reference == attributes.end() ? 0 : accessors[reference->second].count;
  // The reason accessor `index` of attribute `name` (of morph target `target`, unless -1)
  // fails, or nothing.
  auto fails = [&](const std::string& name, int index, int target) {
    if (exists(index) && (reference == attributes.end() || accessors[index].count == count)) return false;
    error = (target < 0 ? "" : "morph target " + std::to_string(target) + " ") + name + " in \"" + library.path +
            "\": accessor " + std::to_string(index);
    if (!exists(index)) {
      error += " does not exist";
      return true;
    }
    error += " has " + std::to_string(accessors[index].count) + " elements, " + reference->first + "'s accessor " +
             std::to_string(reference->second) + " has " + std::to_string(count) +
             " (all attribute accessors of a primitive must have the same count)";
    return true;
  };
  for (const auto& [name, index] : attributes) {
    if (fails(name, index, -1)) return std::nullopt;
  }
  for (size_t t = 0; t < primitive.targets.size(); ++t) {
    for (const auto& [name, index] : primitive.targets[t]) {
      if (fails(name, index, static_cast<int>(t))) return std::nullopt;
    }
  }
  return count;
}

// glTF: an index list holds no primitive-restart value of its type (the largest it can
// store), and a triangle list three indices per triangle. The largest index, or nothing with
// the reason.
std::optional<uint32_t> checkIndices(const Library& library, const PrimitivePlan& plan, std::string& error) {
  const size_t count = indexCount(plan);
  if (count % 3 != 0) {
    error = "indices in \"" + library.path + "\": " + std::to_string(count) +
            " indices, not three for each triangle of the list";
    return std::nullopt;
  }
  uint32_t largest = 0;
  for (size_t i = 0; i < count; ++i) largest = std::max(largest, readIndex(library, plan, i));
  // The restart value is the largest the type stores, so only the largest index can be one.
  const int type = plan.indices.span.componentType;
  const uint32_t restart = type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE    ? 0xffu
                           : type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ? 0xffffu
                                                                            : 0xffffffffu;
  if (count == 0 || largest != restart) return largest;
  size_t at = 0;
  while (readIndex(library, plan, at) != restart) ++at;
  error = "indices in \"" + library.path + "\": index " + std::to_string(at) + " is " + std::to_string(restart) +
          ", the primitive-restart value of " + componentName(type) + " indices, which glTF forbids";
  return std::nullopt;
}

// glTF: every float a stream of the file holds is a finite number. Checked over the whole
// accessor of a stream the primitive has, and over the vertices drawn of accessor 0 standing
// in (read as floats, whatever its type); streams converted from integers, joint indices and
// zeros are finite.
bool checkFinite(const Library& library, const PrimitivePlan& plan, std::string& error) {
  for (size_t s = 0; s < kStreamCount; ++s) {
    const StreamPlan& stream = plan.streams[s];
    // Float weights scaled to unit sum were planned as the file's (tightly packed) first.
    const bool file = stream.source == StreamSource::File ||
                      (stream.form == CopyForm::UnitWeights && stream.span.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT);
    if (s == kJoints || (!file && stream.source != StreamSource::StandIn)) continue;
    const size_t components = kStreamStrides[s] / sizeof(float);
    const size_t floats = (file ? stream.span.count : plan.vertices) * components;
    const unsigned char* data = library.data(stream.span);
    // A float is not finite when all its exponent bits are set, which adding one to the
    // exponent carries into the sign bit. One pass without branches, two floats a word, over
    // the stream, and a second to find the value only when there is one.
    constexpr uint64_t kExponents = 0x7f8000007f800000ull, kOne = 0x0080000000800000ull;
    uint64_t carried = 0;
    size_t f = 0;
    for (; f + 2 <= floats; f += 2) {
      uint64_t pair;
      std::memcpy(&pair, data + f * sizeof(float), sizeof pair);
      carried |= (pair & kExponents) + kOne;
    }
    auto notFinite = [&](size_t at) {
      uint32_t bits;
      std::memcpy(&bits, data + at * sizeof bits, sizeof bits);
      return (bits & 0x7f800000u) == 0x7f800000u;
    };
    if (!(carried & 0x8000000080000000ull) && !(f < floats && notFinite(f))) continue;
    f = 0;
    while (!notFinite(f)) ++f;
    float value;
    std::memcpy(&value, data + f * sizeof value, sizeof value);
    error = std::string(kStreamNames[s]) + " in \"" + library.path + "\": element " + std::to_string(f / components) +
            " of accessor " + std::to_string(stream.accessor) + " holds " +
            (std::isnan(value) ? "NaN" : "an infinity") + ", which glTF forbids";
    return false;
  }
  return true;
}

// Accessor 0 in place of an absent stream, when it can serve for `vertices`; else zeros.
StreamPlan standIn(const Library& library, size_t stream, size_t vertices) {
  StreamPlan plan;
  std::string ignored;
  auto span = library.resolveAccessor(0, ignored);
  if (span && span->elementSize == kStreamStrides[stream] && span->offset % 4 == 0 && span->count >= vertices) {
    plan.source = StreamSource::StandIn;
    plan.accessor = 0;
    plan.span = *span;
  }
  return plan;
}

// The joint indices of a skinned draw: four per vertex the draw addresses, as stored (before a
// narrowing), each above 255 or not below the skin's joints refuses the primitive.
bool checkJoints(const Library& library, const StreamPlan& joints, size_t vertices, size_t skinJoints,
                 std::string& error) {
  if (joints.source == StreamSource::Zeros && skinJoints > 0) return true;  // joint 0 only
  for (size_t i = 0; i < vertices * 4; ++i) {
    uint32_t joint = 0;
    if (joints.source == StreamSource::Converted) {
      joint = stored(library, joints.span, i / 4, i % 4);
    } else if (joints.source != StreamSource::Zeros) {
      joint = library.data(joints.span)[i];  // bytes, four per vertex
    }
    if (joint > 255) {
      error = "JOINTS_0: vertex " + std::to_string(i / 4) + " uses joint " + std::to_string(joint) +
              ", but the skinned pipelines address at most 256 joints";
      return false;
    }
    if (joint >= skinJoints) {
      error = "JOINTS_0: vertex " + std::to_string(i / 4) + " uses joint " + std::to_string(joint) +
              ", but its skin has " + std::to_string(skinJoints) + " joints";
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<PrimitivePlan> planPrimitive(const Library& library, const tinygltf::Primitive& primitive,
                                           std::string& error, std::optional<size_t> skinJoints) {
  // The mesh pipelines draw triangle lists; points, lines, strips and fans would be drawn as
  // another shape. -1 is the parser's "not given" (it also writes files with it): triangles.
  if (primitive.mode != TINYGLTF_MODE_TRIANGLES && primitive.mode != -1) {
    error = "mode " + std::to_string(primitive.mode) + " (" + modeName(primitive.mode) + ") in \"" + library.path +
            "\" is not a form the engine draws (TRIANGLES)";
    return std::nullopt;
  }
  PrimitivePlan plan;
  std::array<bool, kStreamCount> present{};
  for (size_t s = 0; s < kStreamCount; ++s) {
    auto found = primitive.attributes.find(kStreamNames[s]);
    present[s] = found != primitive.attributes.end();
    if (!present[s]) continue;
    auto stream = planAccessor(library, s, found->second, error);
    if (!stream) return std::nullopt;
    plan.streams[s] = *stream;
  }
  const std::optional<size_t> vertexCount = attributeCount(library, primitive, error);
  if (!vertexCount) return std::nullopt;
  if (primitive.indices >= 0) {
    auto indices = planAccessor(library, kIndicesStream, primitive.indices, error);
    if (!indices) return std::nullopt;
    plan.indexed = true;
    plan.indices = *indices;
    const std::optional<uint32_t> largest = checkIndices(library, plan, error);
    if (!largest) return std::nullopt;
    // glTF: index values are below the attribute accessors' count.
    if (*vertexCount > 0 && *largest >= *vertexCount) {
      error = "indices in \"" + library.path + "\": index " + std::to_string(*largest) +
              " is not below the attribute accessors' count of " + std::to_string(*vertexCount);
      return std::nullopt;
    }
    plan.vertices = static_cast<size_t>(*largest) + 1;
  } else if (present[kPosition]) {
    plan.vertices = plan.streams[kPosition].span.count;
  } else {
    // Without indices, accessor 0 standing in for the positions gives the count.
    const StreamPlan positions = standIn(library, kPosition, 0);
    plan.vertices = positions.source == StreamSource::StandIn ? positions.span.count : 0;
  }
  // Positions are never zeros: the vertices a draw addresses stay bounded by data of the file.
  if (!present[kPosition] && standIn(library, kPosition, plan.vertices).source == StreamSource::Zeros) {
    error = "POSITION: the primitive has none, and accessor 0 cannot stand in for them";
    return std::nullopt;
  }
  for (size_t s = 0; s < kStreamCount; ++s) {
    if (!present[s]) {
      plan.streams[s] = standIn(library, s, plan.vertices);
    } else if (plan.vertices > available(plan.streams[s])) {
      error = std::string(kStreamNames[s]) + ": the stream is too short for the vertices the draw addresses";
      return std::nullopt;
    }
  }
  // More than four influences per vertex: the first four drawn, their weights summing to one.
  if (present[kWeights] && (primitive.attributes.count("JOINTS_1") || primitive.attributes.count("WEIGHTS_1"))) {
    plan.streams[kWeights].source = StreamSource::Converted;
    plan.streams[kWeights].form = CopyForm::UnitWeights;
  }
  if (!checkFinite(library, plan, error)) return std::nullopt;
  if (skinJoints && !checkJoints(library, plan.streams[kJoints], plan.vertices, *skinJoints, error)) {
    return std::nullopt;
  }
  return plan;
}

glm::vec4 readStream(const Library& library, const PrimitivePlan& plan, size_t stream, size_t vertex) {
  const StreamPlan& s = plan.streams[stream];
  glm::vec4 value(0.0f);
  switch (s.source) {
    case StreamSource::Zeros: break;
    case StreamSource::File:
    case StreamSource::StandIn: {
      const unsigned char* at = library.data(s.span) + vertex * kStreamStrides[stream];
      if (stream == kJoints) return glm::vec4(at[0], at[1], at[2], at[3]);
      float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      std::memcpy(v, at, kStreamStrides[stream]);
      value = glm::vec4(v[0], v[1], v[2], v[3]);
      break;
    }
    case StreamSource::Converted: {
      if (s.form == CopyForm::UnitWeights) return unitWeights(library, s.span, vertex);
      const size_t components = static_cast<size_t>(Library::componentCount(s.span.type));
      for (size_t c = 0; c < components && c < 4; ++c) {
        const uint32_t raw = stored(library, s.span, vertex, c);
        value[static_cast<int>(c)] = s.form == CopyForm::Floats ? normalized(raw, s.span.componentType)
                                                                : static_cast<float>(std::min<uint32_t>(raw, 255));
      }
      break;
    }
  }
  return value;
}

uint32_t readIndex(const Library& library, const PrimitivePlan& plan, size_t i) {
  return stored(library, plan.indices.span, i, 0);
}

size_t indexCount(const PrimitivePlan& plan) { return plan.indexed ? plan.indices.span.count : 0; }

bool convertible(const AccessorSpan& span, CopyForm form) {
  switch (form) {
    case CopyForm::Floats:
      return smallUnsigned(span.componentType) && Library::componentCount(span.type) >= 1 &&
             Library::componentCount(span.type) <= 4;
    case CopyForm::JointBytes:
      return span.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT && span.type == TINYGLTF_TYPE_VEC4;
    case CopyForm::ShortIndices:
      return span.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && span.type == TINYGLTF_TYPE_SCALAR;
    case CopyForm::UnitWeights:
      return span.type == TINYGLTF_TYPE_VEC4 &&
             (span.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT || smallUnsigned(span.componentType));
  }
  return false;
}

uint32_t convertedElementSize(const AccessorSpan& span, CopyForm form) {
  switch (form) {
    case CopyForm::Floats: return 4 * static_cast<uint32_t>(Library::componentCount(span.type));
    case CopyForm::JointBytes: return 4;
    case CopyForm::ShortIndices: return 2;
    case CopyForm::UnitWeights: return 16;
  }
  return 0;
}

std::vector<unsigned char> convertedBytes(const Library& library, const AccessorSpan& span, CopyForm form) {
  const size_t components = static_cast<size_t>(Library::componentCount(span.type));
  std::vector<unsigned char> bytes(span.count * convertedElementSize(span, form));
  unsigned char* out = bytes.data();
  // Each stored component of type T, element by element at the view's stride, through `put`.
  auto each = [&](auto stored, auto put) {
    using T = decltype(stored);
    const unsigned char* element = library.data(span);
    for (size_t i = 0; i < span.count; ++i, element += span.stride) {
      for (size_t c = 0; c < components; ++c) {
        T v;
        std::memcpy(&v, element + c * sizeof(T), sizeof(T));
        put(v);
      }
    }
  };
  auto floats = [&](auto v, float largest) {
    const float f = static_cast<float>(v) / largest;
    std::memcpy(out, &f, 4);
    out += 4;
  };
  const bool bytesStored = span.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
  switch (form) {
    case CopyForm::Floats:
      if (bytesStored) {
        each(uint8_t{}, [&](uint8_t v) { floats(v, 255.0f); });
      } else {
        each(uint16_t{}, [&](uint16_t v) { floats(v, 65535.0f); });
      }
      break;
    case CopyForm::JointBytes:
      each(uint16_t{}, [&](uint16_t v) { *out++ = static_cast<unsigned char>(std::min<uint16_t>(v, 255)); });
      break;
    case CopyForm::ShortIndices:
      each(uint8_t{}, [&](uint8_t v) {
        const uint16_t wide = v;
        std::memcpy(out, &wide, 2);
        out += 2;
      });
      break;
    case CopyForm::UnitWeights:
      for (size_t i = 0; i < span.count; ++i, out += 16) {
        const glm::vec4 w = unitWeights(library, span, i);
        std::memcpy(out, &w[0], 16);
      }
      break;
  }
  return bytes;
}

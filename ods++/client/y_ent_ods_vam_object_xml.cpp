// The options document of an open request and the object XML of the agent,
// over TinyXML.
#include <tinyxml.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dtb/client/commands.h"
#include "ods++/client/y_ent_ods_vam_object.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace ODS {

namespace {

// Source name placed in each error raised from here. It has no file extension and names the class,
// so only the function name passed along tells the places apart.
const char kSource[] = "ods++\\client\\YEntOdsVamObject";
const char kNoObjectNode[] = "No object node found";

// A vector rather than a map, so that attributes are written in the order they were listed. It is
// the same type as the parameter WithOption has in the class, which lets the definition below use
// the short name.
typedef std::vector<std::pair<TQ::YString, TQ::YString>> Attributes;

// Raises and does not come back, so callers may use a pointer right after the null check that led
// here. The line number is the caller's own, taken with __LINE__ where the check stands.
[[noreturn]] void Fail(uint32_t code, uint32_t line, const char* function,
                       const std::string& info) {
  TQ::YRaiseInfo(CRITICAL, code, 0, line, kSource, function, info.c_str());
}

// A document that holds just a declaration parses without error and still has no root element,
// hence this check on top of the one in ParseXml. The function name passed in is that of the
// public step, so the error points at it and not at this helper.
TiXmlElement* RootOrFail(TiXmlDocument& document, const char* function) {
  TiXmlElement* root = document.RootElement();
  if (root == nullptr) Fail(36, __LINE__, function, kNoObjectNode);
  return root;
}

// Returns the element by value; TinyXML copies the attributes along with it. SetAttribute replaces
// a value already present, so a name listed twice yields one attribute with the later value.
TiXmlElement Element(const char* name, const Attributes& attributes) {
  TiXmlElement element(name);
  for (const auto& [attribute, value] : attributes)
    element.SetAttribute(attribute.c_str(), value.c_str());
  return element;
}

// Appends the element to the root's first child named container, which is
// made as the root's last child when there is none.
void AddToContainer(TiXmlDocument& document, const TQ::YString& container,
                    const TiXmlElement& element, const char* function) {
  // Looks at direct children of the root only. Two inclusions in a row therefore share one
  // container: the first call makes it with one descriptor inside, the second finds it and appends
  // another.
  TiXmlElement* root = RootOrFail(document, function);
  TiXmlElement* existing = root->FirstChildElement(container.c_str());
  if (existing != nullptr) {
    existing->InsertEndChild(element);
    return;
  }
  TiXmlElement made(container.c_str());
  // The child must go in before the container is attached. InsertEndChild stores a clone, so
  // anything added to this local element afterwards would not reach the document.
  made.InsertEndChild(element);
  root->InsertEndChild(made);
}

// Takes the pairs by value because "Type" is inserted in front of them. Type "T" with the pair a=1
// gives an Option element with Type="T" followed by a="1". An Option of the same type already in
// the document is neither looked for nor replaced.
void AddOption(const TQ::YString& type, Attributes pairs, TiXmlDocument& document) {
  TiXmlElement* root = RootOrFail(document, "ODS::YEntOdsVamObject::AddObjectOptionToXml");
  pairs.insert(pairs.begin(), {TQ::YString("Type"), type});
  root->InsertEndChild(Element("Option", pairs));
}

// The object XML's root element, parsed as UTF-8; its parse result is not
// examined.
TiXmlElement* ObjectXmlRoot(const TQ::YString& xml, TiXmlDocument& document, const char* function) {
  document.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
  // The element belongs to the document, which is why the caller supplies the document: it has to
  // outlive every pointer reached from the root.
  TiXmlElement* root = document.RootElement();
  if (root == nullptr) Fail(36, __LINE__, function, "No root element fount " + std::string(xml));
  return root;
}

// Turns a missing attribute into an empty string, since TinyXML reports it as null and the callers
// build a YString from the result. The text belongs to the element and lives no longer than it
// does.
const char* AttributeOrEmpty(const TiXmlElement* element, const char* name) {
  const char* value = element->Attribute(name);
  return value != nullptr ? value : "";
}

}  // namespace

// --- Options document ---------------------------------------------------

void YEntOdsVamObject::ParseXml(const TQ::YString& text, TiXmlDocument& document) {
  // With the encoding left unknown TinyXML goes by the document's own declaration, which
  // OptionsXml_Initialize writes as utf-8. The object XML further down is instead read as UTF-8
  // whatever it declares.
  document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  // The whole rejected text goes into the error. Empty text is rejected here as well, because
  // TinyXML counts an empty document as an error, so a first call needs the text of
  // OptionsXml_Initialize.
  if (document.Error()) Fail(36, __LINE__, "ODS::YEntOdsVamObject::ParseXml", text);
}

// Prints the tree so that ParseXml can read it back, as every OptionsXml_ call starts from the
// text of the one before. The returned string is built from the printer's buffer while the printer
// still exists.
TQ::YString YEntOdsVamObject::FormatXml(const TiXmlDocument& document) {
  TiXmlPrinter printer;
  printer.SetIndent("\t");
  printer.SetLineBreak("\n");
  document.Accept(&printer);
  return TQ::YString(printer.CStr());
}

// Gives the smallest text the other OptionsXml_ calls accept: the declaration, which has to come
// first in an XML document, and an empty root to hold containers and options.
TQ::YString YEntOdsVamObject::OptionsXml_Initialize() {
  TiXmlDocument document;
  document.InsertEndChild(TiXmlDeclaration("1.0", "utf-8", ""));
  document.InsertEndChild(TiXmlElement("Options"));
  return FormatXml(document);
}

// Works on a parsed document, so several selections can be added between one parse and one print.
// The two flags are written as "1" or "0", never as words.
void YEntOdsVamObject::AddSelectionToXml(const TQ::YString& path, const TQ::YString& fileSpec,
                                         bool isRecursive, bool report,
                                         const TQ::YString& elementName, TiXmlDocument& document) {
  const Attributes attributes = {{TQ::YString("path"), path},
                                 {TQ::YString("fileSpec"), fileSpec},
                                 {TQ::YString("isRecursive"), TQ::YString(isRecursive ? "1" : "0")},
                                 {TQ::YString("report"), TQ::YString(report ? "1" : "0")}};
  AddToContainer(document, elementName, Element("Descriptor", attributes),
                 "ODS::YEntOdsVamObject::AddSelectionToXml");
}

TQ::YString YEntOdsVamObject::WithSelection(const TQ::YString& xml, const TQ::YString& path,
                                            const TQ::YString& fileSpec, bool isRecursive,
                                            bool report, const char* container) {
  TiXmlDocument document;
  // Parsing comes first, so bad text raises before anything is built. The caller's string is not
  // changed, and after a failure it still holds the selections made so far.
  ParseXml(xml, document);
  AddSelectionToXml(path, fileSpec, isRecursive, report, TQ::YString(container), document);
  return FormatXml(document);
}

// The result has to be passed to the next call. Adding A and then B to the same starting text
// gives two documents with one inclusion each, not one with both.
TQ::YString YEntOdsVamObject::OptionsXml_AddFileInclusion(const TQ::YString& xml,
                                                          const TQ::YString& path,
                                                          const TQ::YString& fileSpec,
                                                          bool isRecursive, bool report) {
  return WithSelection(xml, path, fileSpec, isRecursive, report, "Includes");
}

TQ::YString YEntOdsVamObject::OptionsXml_AddFileExclusion(const TQ::YString& xml,
                                                          const TQ::YString& path,
                                                          const TQ::YString& fileSpec,
                                                          bool isRecursive, bool report) {
  return WithSelection(xml, path, fileSpec, isRecursive, report, "Excludes");
}

// Entries here carry a path alone, in an element named Include under a container of their own.
// That is why this does not go through AddSelectionToXml, which writes a Descriptor with four
// attributes.
TQ::YString YEntOdsVamObject::OptionsXml_AddAllSchedulesFileInclusion(const TQ::YString& xml,
                                                                      const TQ::YString& path) {
  TiXmlDocument document;
  ParseXml(xml, document);
  AddToContainer(document, TQ::YString("AllSchedulesSelections"),
                 Element("Include", {{TQ::YString("path"), path}}),
                 "ODS::YEntOdsVamObject::OptionsXml_AddAllSchedulesFileInclusion");
  return FormatXml(document);
}

// This and the three longer forms add to a document the caller has already parsed and will print
// itself. The OptionsXml_SetOption forms do the same on text, through WithOption.
void YEntOdsVamObject::AddObjectOptionToXml(const TQ::YString& type, const TQ::YString& name1,
                                            const TQ::YString& value1, TiXmlDocument& document) {
  AddOption(type, {{name1, value1}}, document);
}

void YEntOdsVamObject::AddObjectOptionToXml(const TQ::YString& type, const TQ::YString& name1,
                                            const TQ::YString& value1, const TQ::YString& name2,
                                            const TQ::YString& value2, TiXmlDocument& document) {
  AddOption(type, {{name1, value1}, {name2, value2}}, document);
}

void YEntOdsVamObject::AddObjectOptionToXml(const TQ::YString& type, const TQ::YString& name1,
                                            const TQ::YString& value1, const TQ::YString& name2,
                                            const TQ::YString& value2, const TQ::YString& name3,
                                            const TQ::YString& value3, TiXmlDocument& document) {
  AddOption(type, {{name1, value1}, {name2, value2}, {name3, value3}}, document);
}

void YEntOdsVamObject::AddObjectOptionToXml(const TQ::YString& type, const TQ::YString& name1,
                                            const TQ::YString& value1, const TQ::YString& name2,
                                            const TQ::YString& value2, const TQ::YString& name3,
                                            const TQ::YString& value3, const TQ::YString& name4,
                                            const TQ::YString& value4, TiXmlDocument& document) {
  AddOption(type, {{name1, value1}, {name2, value2}, {name3, value3}, {name4, value4}}, document);
}

// The pairs stay untouched: AddOption receives its own copy and puts "Type" into that one.
TQ::YString YEntOdsVamObject::WithOption(const TQ::YString& xml, const TQ::YString& type,
                                         const Attributes& pairs) {
  TiXmlDocument document;
  ParseXml(xml, document);
  AddOption(type, pairs, document);
  return FormatXml(document);
}

// Each call adds an Option element, even when the type and names repeat. Setting type "T" twice
// leaves two elements, in the order of the calls.
TQ::YString YEntOdsVamObject::OptionsXml_SetOption(const TQ::YString& xml, const TQ::YString& type,
                                                   const TQ::YString& name1,
                                                   const TQ::YString& value1) {
  return WithOption(xml, type, {{name1, value1}});
}

TQ::YString YEntOdsVamObject::OptionsXml_SetOption(const TQ::YString& xml, const TQ::YString& type,
                                                   const TQ::YString& name1,
                                                   const TQ::YString& value1,
                                                   const TQ::YString& name2,
                                                   const TQ::YString& value2) {
  return WithOption(xml, type, {{name1, value1}, {name2, value2}});
}

TQ::YString YEntOdsVamObject::OptionsXml_SetOption(
    const TQ::YString& xml, const TQ::YString& type, const TQ::YString& name1,
    const TQ::YString& value1, const TQ::YString& name2, const TQ::YString& value2,
    const TQ::YString& name3, const TQ::YString& value3) {
  return WithOption(xml, type, {{name1, value1}, {name2, value2}, {name3, value3}});
}

TQ::YString YEntOdsVamObject::OptionsXml_SetOption(
    const TQ::YString& xml, const TQ::YString& type, const TQ::YString& name1,
    const TQ::YString& value1, const TQ::YString& name2, const TQ::YString& value2,
    const TQ::YString& name3, const TQ::YString& value3, const TQ::YString& name4,
    const TQ::YString& value4) {
  return WithOption(xml, type,
                    {{name1, value1}, {name2, value2}, {name3, value3}, {name4, value4}});
}

// --- Object XML ---------------------------------------------------------

uint32_t YEntOdsVamObject::ObjectXml_GetObjectRestoreOrder(const TQ::YString& xml) {
  TiXmlDocument document;
  const TiXmlElement* root =
      ObjectXmlRoot(xml, document, "ODS::YEntOdsVamObject::ObjectXml_GetObjectRestoreOrder");
  // The order is an attribute of the root element itself. Without it an empty string goes to the
  // number conversion.
  return TQ::YUtil::StringToNumber<uint32_t>(TQ::YString(AttributeOrEmpty(root, "restoreOrder")));
}

// Finds the first ObjectPath element, then turns each of its child elements into one path
// component, in document order. The names of those child elements are not checked. An ObjectPath
// without children gives a path to which no component was added.
DTB::YEntPath YEntOdsVamObject::ObjectXml_GetObjectPath(const TQ::YString& xml) {
  const char* function = "ODS::YEntOdsVamObject::ObjectXml_GetObjectPath";
  TiXmlDocument document;
  const TiXmlElement* found = nullptr;
  // Looks exactly one level below each top-level element, so an ObjectPath that is itself
  // top-level or lies deeper is not found. Both conditions test found, which makes the first match
  // in document order win.
  for (const TiXmlElement* top = ObjectXmlRoot(xml, document, function); top && !found;
       top = top->NextSiblingElement())
    for (const TiXmlElement* child = top->FirstChildElement(); child && !found;
         child = child->NextSiblingElement())
      if (strcmp(child->Value(), "ObjectPath") == 0) found = child;
  if (found == nullptr)
    Fail(64, __LINE__, function, "'ObjectData' node not found in document - " + std::string(xml));

  DTB::YEntPath path;
  for (const TiXmlElement* element = found->FirstChildElement(); element;
       element = element->NextSiblingElement()) {
    const char* name = element->Attribute("name");
    // The name is the one attribute a component cannot do without; the three numbers may be
    // missing and are then converted from an empty string.
    if (name == nullptr) Fail(36, __LINE__, function, "Path component without a name");
    _tagDTBCOMP component;
    // Clears the fields that are not set below, so that AddComponent does not receive stack
    // contents in them.
    memset(&component, 0, sizeof component);
    component.classId =
        TQ::YUtil::StringToNumber<uint32_t>(TQ::YString(AttributeOrEmpty(element, "classId")));
    component.subClassId =
        TQ::YUtil::StringToNumber<uint16_t>(TQ::YString(AttributeOrEmpty(element, "subClassId")));
    // The attribute is called nameSpace in the XML, while the component keeps its value in
    // nameType.
    component.nameType =
        TQ::YUtil::StringToNumber<uint16_t>(TQ::YString(AttributeOrEmpty(element, "nameSpace")));
    Utf8ncpy(component.name, name, DTB_COMP_NAME_SIZE);
    path.AddComponent(component);
  }
  return path;
}

}  // namespace ODS

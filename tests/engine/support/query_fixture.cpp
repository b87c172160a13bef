// The text form of expression trees used by the query tests (see query_fixture.h).
#include "support/query_fixture.h"

namespace orvex::testing {

namespace {

std::string narrowConstant(const char* s) { return std::string(s); }

std::string wideConstant(const char16_t* s, int len) {
    std::string out;
    // The length counts a terminator that is not printed: a len of 4 yields three characters, and
    // 0 or 1 yields none.
    for (int i = 0; i + 1 < len; i++) {
        if (s[i] < 0x80) {
            out.push_back(char(s[i]));
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", unsigned(s[i]));
            out += buffer;
        }
    }
    return out;
}

}  // namespace

// Loads show their field ("opLoadSelfInt4:accCode"), constants their value, element and EXISTS nodes their
// offset ("opArrayElement@4"), subtrees follow in parentheses.
std::string dumpTree(const dbExprNode* node) {
    // A null operand prints as "-", which keeps the positions of its siblings visible in the text.
    if (node == nullptr) return "-";
    std::string out = dbExprNodeKindName(node->cop);
    // The shape, looked up by the node's operation code, decides which of its value members may be
    // read.
    switch (dbExprNode::nodeShapes[node->cop]) {
        case shapeLoad:
        case shapeLoadSelf:
            out += ":";
            // Prefers the qualified name, then the plain name, and "?" when the node has no field.
            out += node->ref.field != nullptr ? node->ref.field->qualifiedName != nullptr ? node->ref.field->qualifiedName
                                                                                           : node->ref.field->name
                                              : "?";
            // Only shapeLoad prints its base, as a nested tree: a load of field b through a load
            // of field a ends in ":b(" followed by a's text and ")".
            if (node->ref.base != nullptr && dbExprNode::nodeShapes[node->cop] == shapeLoad) {
                out += "(" + dumpTree(node->ref.base) + ")";
            }
            return out;
        case shapeInt: return out + " " + std::to_string(node->ivalue);
        case shapeReal: {
            char buffer[64];
            // %g keeps six significant digits, so 0.1234567 prints as 0.123457 and constants
            // closer than that look the same.
            std::snprintf(buffer, sizeof buffer, " %g", node->fvalue);
            return out + buffer;
        }
        case shapeString: return out + " '" + narrowConstant(node->svalue.str) + "'";
        case shapeWString: return out + " '" + wideConstant(node->wsvalue.str, node->wsvalue.len) + "'";
        case shapeRect:
            return out + " " + std::to_string(node->rvalue[0]) + "," + std::to_string(node->rvalue[1]) + "," +
                   std::to_string(node->rvalue[2]) + "," + std::to_string(node->rvalue[3]);
        case shapeParam:
        case shapeNone:
            if (node->cop == opFreeVar) out += "@" + std::to_string(node->offs);
            return out;
        default:
            break;
    }
    if (node->cop == opArrayElement || node->cop == opExists) out += "@" + std::to_string(node->offs);
    // The operand count comes from the operation code, so exactly that many entries are visited;
    // two operands give "(x, y)" and none gives "()".
    const int n = dbExprNode::nodeOperands[node->cop];
    out += "(";
    for (int i = 0; i < n; i++) {
        if (i > 0) out += ", ";
        out += dumpTree(node->operand[i]);
    }
    return out + ")";
}

}  // namespace orvex::testing

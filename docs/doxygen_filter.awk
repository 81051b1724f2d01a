# Doxygen input filter for include/kestrune/: the headers are written with
# plain // comments, as the rest of the code; this turns them into Doxygen's
# without changing a header, line for line (warnings keep their line numbers):
#
#   the comment that opens a file     the file's description, kept as written
#                                     (its diagrams and tables are laid out
#                                     in spaces)
#   // text, right above a line       ///  text: that declaration's description
#   code;  // text                    code;  ///< text
#   // ---- Name                      a member group "Name", up to the next
#                                     one or the end of the class's public part
#
# Comments that stand alone (a blank line after them) stay plain comments.
{ line[NR] = $0 }

function is_comment(s) { return s ~ /^[ \t]*\/\// }

END {
  n = NR
  i = 1
  # The opening comment, up to the first line that is not one.
  if (n > 0 && is_comment(line[1])) {
    while (i <= n && is_comment(line[i])) {
      text = line[i]
      sub(/^[ \t]*\/\/ ?/, "", text)
      print (i == 1 ? "/** @verbatim " : "") text
      i++
    }
    rest = (i <= n && line[i] !~ /^#pragma once/) ? line[i] : ""
    print "@endverbatim @file */ " rest
    i++
  }
  group = 0
  for (; i <= n; i++) {
    s = line[i]
    if (s ~ /^[ \t]*\/\/ ----/) {
      name = s
      sub(/^[ \t]*\/\/ -+ */, "", name)
      sub(/^[ \t]*\/\/.*/, "", s)
      print s (group ? "/** @} */ " : "") "/** @name " name " */ /** @{ */"
      group = 1
      continue
    }
    if (group && s ~ /^[ \t]*(private:|protected:|};)/) {
      print "/** @} */ " s
      group = 0
      continue
    }
    if (is_comment(s)) {
      # A block documents what follows it directly.
      j = i
      while (j <= n && is_comment(line[j])) j++
      attached = j <= n && line[j] !~ /^[ \t]*$/ && line[j] !~ /^[ \t]*\/\/ ----/
      for (; i < j; i++) {
        s = line[i]
        if (attached) sub(/\/\//, "///", s)
        print s
      }
      i = j - 1
      continue
    }
    # Code, then a comment: describes that line's declaration. Lines with a
    # quote before the comment are left alone (the // may be in a string).
    if (s ~ /^[^"\/]*[;,{)][ \t]+\/\/ /) sub(/[ \t]\/\/ /, " ///< ", s)
    print s
  }
}

# Sourced by the speaker benchmarks: tune LINES prints a file of LINES music strings.
# Four lines of about 3.4 s each, in turn: scales, arpeggios, rests, staccato, legato, dots,
# note numbers, tempo changes.
tune() {
  local lines=$1
  echo "# $lines lines of music"
  for ((i = 0; i < lines; ++i)); do
    case $((i % 4)) in
      0) echo "T120 L8 O3 CDEFGAB>C< BAGFEDC<B>" ;;
      1) echo "MS L16 O4 CEGCEGCE DFADFADF L8 ML GFED" ;;
      2) echo "MN L4 O2 A P8 A8 B>C D2 <" ;;
      3) echo "T150 L8 O3 E-DE-DC4 P4 N37 N41 N44;4 N49;2" ;;
    esac
  done
}

# gnuplot -e "results='DIR'" bench/plots.gp: the plots of a benchmark run (scripts/bench.sh).
load results.'/plotvars.gp'
set terminal pngcairo size 1500,480 font ",10"
set datafile commentschars "#"
set key bottom right
set grid

set output results.'/latency-115200.png'
set multiplot layout 1,3 title sprintf("Exchange round trip at %d baud: cumulative fraction of exchanges, wire time dashed", baud)
do for [ex in "GetStatus SetControl64 ReadCalibration"] {
  set title ex
  set xlabel "round trip (ms)"
  set ylabel "fraction of exchanges"
  set yrange [0:1.02]
  w = value("wire_".ex)
  set arrow 1 from w, graph 0 to w, graph 1 nohead dashtype 2 linewidth 2 linecolor "black"
  plot results.'/samples-zavurudiv-linux-'.baud_s.'-'.ex.'.csv' using 1:2 with lines linewidth 2 title "zavurudiv (linux)", \
       results.'/samples-zavurudiv-wine-'.baud_s.'-'.ex.'.csv' using 1:2 with lines linewidth 2 title "zavurudiv (wine)", \
       results.'/samples-peer-linux-'.baud_s.'-'.ex.'.csv' using 1:2 with lines linewidth 2 title "python3-serial peer"
}
unset multiplot
unset arrow 1

set terminal pngcairo size 800,520 font ",10"
set output results.'/upgrade-115200.png'
set title sprintf("Firmware upgrade at %d baud", baud)
set xlabel "records (1536 bytes each)"
set ylabel "time (s)"
set yrange [0:*]
set key top left
plot results.'/upgrade-linux.dat' using 1:2 with linespoints linewidth 2 title "total (linux)", \
     results.'/upgrade-wine.dat' using 1:2 with linespoints linewidth 2 title "total (wine)", \
     results.'/upgrade-linux.dat' using 1:5 with linespoints dashtype 2 linewidth 2 title "design bound: floor + 2 worker cycles per exchange", \
     results.'/upgrade-linux.dat' using 1:3 with linespoints dashtype 4 linewidth 2 title "floor: wire + sleeps, no host cost", \
     results.'/upgrade-linux.dat' using 1:4 with lines dashtype 3 title "wire only"

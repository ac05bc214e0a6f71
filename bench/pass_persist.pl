#!/usr/bin/perl
# A net-snmp pass_persist script that serves the agent's rows for a readings
# file (lines "temp 45.5", "fan 980", "volt -1.25") under another root: the
# same 195 values, the way an SNMP service without the agent could, for the
# benchmarks to compare with.
#   pass_persist.pl ROOT READINGS_FILE
use strict;
use warnings;

my ($root, $file) = @ARGV;
my (@temps, @fans, @volts);
open(my $in, '<', $file) or die "cannot read $file\n";
while (<$in>) {
  s/#.*//;
  my ($kind, $value) = split;
  next unless defined $value;
  push @temps, int($value * 100 + ($value < 0 ? -0.5 : 0.5)) if $kind eq 'temp';
  push @fans, int($value + ($value < 0 ? -0.5 : 0.5)) if $kind eq 'fan';
  push @volts, int($value * 100 + ($value < 0 ? -0.5 : 0.5)) if $kind eq 'volt';
}
close($in);

my (@names, %rows);
sub row { my ($suffix, $type, $value) = @_; push @names, $suffix; $rows{$suffix} = [$type, $value]; }
row("1.1.$_", 'integer', (scalar @temps, scalar @fans, scalar @volts)[$_ - 1]) for 1 .. 3;
my @groups = ([\@temps, 1], [\@fans, 1], [\@volts, 1], [\@temps, 100], [\@fans, 1], [\@volts, 100]);
for my $g (0 .. 5) {
  my ($values, $divisor) = @{ $groups[$g] };
  for my $n (1 .. scalar @$values) {
    my $value = $values->[$n - 1];
    if ($g < 3) { row("1." . ($g + 2) . ".$n", 'integer', $value); }
    else { row("1." . ($g + 2) . ".$n", 'string', sprintf('%.2f', $value / $divisor)); }
  }
}
my @sorted = map { "$root.$_" } @names;    # already in identifier order
my @parts = map { [split /\./, substr($_, 1)] } @sorted;

sub compare {
  my ($a, $b) = @_;
  for my $i (0 .. ($#$a < $#$b ? $#$a : $#$b)) {
    return $a->[$i] <=> $b->[$i] if $a->[$i] != $b->[$i];
  }
  return scalar @$a <=> scalar @$b;
}

sub answer {
  my ($name) = @_;
  my $suffix = substr($name, length($root) + 1);
  my ($type, $value) = @{ $rows{$suffix} };
  print "$name\n$type\n$value\n";
}

$| = 1;
while (my $command = <STDIN>) {
  chomp $command;
  if ($command eq 'PING') { print "PONG\n"; next; }
  last if $command eq '';
  my $name = <STDIN>;
  last unless defined $name;
  chomp $name;
  if ($command eq 'get') {
    my $suffix = index($name, "$root.") == 0 ? substr($name, length($root) + 1) : '';
    if (exists $rows{$suffix}) { answer($name); } else { print "NONE\n"; }
  } elsif ($command eq 'getnext') {
    my @asked = split /\./, substr($name, 1);
    my $found;
    for my $i (0 .. $#parts) {
      if (compare($parts[$i], \@asked) > 0) { $found = $sorted[$i]; last; }
    }
    if (defined $found) { answer($found); } else { print "NONE\n"; }
  } elsif ($command eq 'set') {
    <STDIN>;
    print "not-writable\n";
  }
}

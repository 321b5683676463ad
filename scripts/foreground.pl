#!/usr/bin/perl
# Runs a command as a process group of its own that holds the terminal, and
# ends with its status; a command ended by Ctrl+C (SIGINT) counts as success.
#
# Ctrl+C in a terminal interrupts its whole foreground process group. Run from
# `make run`, that group holds make as well, and make reports every recipe
# whose run it saw interrupted as a failure ("make: *** [...] Interrupt" or
# "Error 1"), although stopping the program with Ctrl+C is the way to stop it.
# Given the terminal, the command's group alone hears the interrupt; make sees
# a recipe that ended well. Without a terminal, or when the caller's group is
# not the one holding it (a job in the background), the command just runs.
use strict;
use warnings;
use POSIX ();

@ARGV or die "usage: foreground.pl COMMAND [ARGUMENT...]\n";

my $tty;
my $own_group = POSIX::getpgrp();
if (!open($tty, '+<', '/dev/tty') || POSIX::tcgetpgrp(fileno($tty)) != $own_group) {
  exec { $ARGV[0] } @ARGV or die "Tovren: cannot run $ARGV[0]: $!\n";
}
my $fd = fileno($tty);

# A group that is not the terminal's foreground may still hand it on: with
# SIGTTOU ignored, tcsetpgrp is not stopped by the terminal.
sub give_terminal_to {
  my ($group) = @_;
  local $SIG{TTOU} = 'IGNORE';
  POSIX::tcsetpgrp($fd, $group);
}

defined(my $pid = fork()) or die "Tovren: cannot start $ARGV[0]: $!\n";
if ($pid == 0) {
  POSIX::setpgid(0, 0);
  give_terminal_to(POSIX::getpgrp());
  close($tty);
  exec { $ARGV[0] } @ARGV or do {
    print STDERR "Tovren: cannot run $ARGV[0]: $!\n";
    POSIX::_exit(127);
  };
}
# Both sides set the group and hand over the terminal, so that neither order
# of the fork's return leaves the child running outside it.
POSIX::setpgid($pid, $pid);
give_terminal_to($pid);

my $waited;
do { $waited = waitpid($pid, 0) } while ($waited == -1 && $!{EINTR});
my $status = $?;
give_terminal_to($own_group);

my $signal = $status & 127;
exit 0 if $signal == POSIX::SIGINT();
exit 128 + $signal if $signal;
my $code = $status >> 8;
# A shell that stopped on Ctrl+C reports it as 130 (128 + SIGINT).
exit($code == 130 ? 0 : $code);
